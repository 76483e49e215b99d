// The slots of `plugin`. None lets an exception out: failures become a null result, the
// status record or a line on the standard error stream.
#include "plugin.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include "interpreter.h"
#include "messages.h"
#include "python_ref.h"
#include "thread_data.h"

extern "C" {
__attribute__((visibility("default"))) kel::python::PluginHolder plugin;
}

namespace kel::python {
namespace {

using kelvra::plugins::PluginArguments;

// The body of a slot. A thread that Python ends at exit while it runs Python code stops here:
// the engine's frames above expect a return (see gil_at_exit.h). Other exceptions become a
// line.
template <class Result, class Work>
KELVRA_CATCHES_FORCED_UNWIND Result guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (abi::__forced_unwind&) {
        kelvra_python::park_until_exit();
    } catch (const std::exception& e) {
        write_error("Error: ", e.what(), "\n");
    } catch (...) {
        write_error("Error: unknown native exception\n");
    }
    return Result{};
}

// Before a call: an interpreter must run. None at all (a host that claimed to run Python) is
// said; one that is finalising or finalised (a thread still analysing at exit) is not: the
// process is ending.
bool ready_for_call() noexcept {
    if (Py_IsFinalizing()) return false;
    if (!Py_IsInitialized()) {
        write_error("Error:[kelvra_plugin] No Python interpreter is running\n");
        return false;
    }
    return true;
}

// What a call needs before it takes the lock: a running interpreter, a thread state that
// lasts, and user data. The calling thread's record, or null when no interpreter runs.
thread_data* prepare_call() {
    if (!ready_for_call()) return nullptr;
    thread_data& data = this_thread_data();
    keep_thread_state(data);
    if (!data.user_data) create_user_data();
    return &data;
}

bool has_rarediroda(const char* configuration) {
    if (configuration == nullptr) {
        write_error("Error:[kelvra_plugin] No configuration; taken as one without rarediroda\n");
        return false;
    }
    const auto parsed = nlohmann::json::parse(configuration, nullptr, false);
    if (parsed.is_discarded()) {
        write_error("Error:[kelvra_plugin] The configuration is not valid JSON; taken as one without rarediroda\n");
        return false;
    }
    return parsed.is_object() && parsed.contains("rarediroda");
}

PyObject* text_or_none(const char* text) {
    if (text == nullptr) return Py_NewRef(Py_None);
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

}  // namespace

void release_python_state() {
    decltype(plugin.object.modules) modules;
    modules.swap(plugin.object.modules);
    modules.clear();
    annotation_factory.reset();
}

bool Plugin::initialize(const char* configuration) noexcept {
    guarded<bool>([&] {
        if (!has_rarediroda(configuration)) std::call_once(python_once, start_interpreter);
        return true;
    });
    return true;
}

char* Plugin::call_with_new_user_data(const char* module_name, const char* function_name,
                                      const PluginArguments& arguments, ApiStatus* status) noexcept {
    return guarded<char*>([&]() -> char* {
        if (!ready_for_call()) return nullptr;
        keep_thread_state(this_thread_data());
        create_user_data();
        return call_with_user_data(module_name, function_name, arguments, status);
    });
}

char* Plugin::call_and_release_user_data(const char* module_name, const char* function_name,
                                         const PluginArguments& arguments, ApiStatus* status) noexcept {
    return guarded<char*>([&] {
        char* result = call_with_user_data(module_name, function_name, arguments, status);
        drop_user_data();
        return result;
    });
}

char* Plugin::call_with_user_data(const char* module_name, const char* function_name,
                                  const PluginArguments& arguments, ApiStatus* status) noexcept {
    return guarded<char*>([&]() -> char* {
        thread_data* const data = prepare_call();
        if (data == nullptr || module_name == nullptr || function_name == nullptr) return nullptr;
        // Python code run by the call may analyse another document, whose processing starts
        // user data of its own on this thread and releases it at its end: the dictionary of
        // this call comes back then. (User data that nested code made and left in place stays.)
        const std::shared_ptr<python_user_data_object> held = data->user_data;
        char* result = locked_call(module_name, function_name, held->data->ptr(), arguments, status);
        if (!data->user_data) data->user_data = held;
        return result;
    });
}

char* Plugin::call(const char* module_name, const char* function_name, const PluginArguments& arguments,
                   ApiStatus* status) noexcept {
    return guarded<char*>([&]() -> char* {
        if (module_name == nullptr || function_name == nullptr) return nullptr;
        if (prepare_call() == nullptr) return nullptr;
        return locked_call(module_name, function_name, nullptr, arguments, status);
    });
}

KELVRA_CATCHES_FORCED_UNWIND char* Plugin::locked_call(const char* module_name, const char* function_name,
                                                      PyObject* user_data, const PluginArguments& arguments,
                                                      ApiStatus* status) {
    gil_hold gil;
    try {
        // Python code run by the call (an import, the function itself) may replace this
        // thread's user data; the dictionary lent to it must outlive the call all the same.
        python_ref lent(Py_XNewRef(user_data));
        char* result = dispatch(module_name, function_name, lent.get(), arguments, status);
        lent.drop_held();
        gil.release_held();
        return result;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const pybind11::error_already_set& e) {
        write_error("Error: already set", e.what(), "\n");
    } catch (const std::exception& e) {
        write_error("Error: ", e.what(), "\n");
    } catch (...) {
        write_error("Error: unknown native exception\n");
    }
    PyErr_Clear();
    return nullptr;
}

char* Plugin::dispatch(const char* module_name, const char* function_name, PyObject* user_data,
                       const PluginArguments& arguments, ApiStatus* status) {
    const std::string_view name(module_name);
    if (const auto found = modules.find(name); found != modules.end()) {
        if (!found->second) return nullptr;
        const std::shared_ptr<Facade> facade = found->second;
        return facade->call(function_name, user_data, arguments, status);
    }

    python_ref module(PyImport_ImportModule(module_name));
    if (!module) {
        const pybind11::error_already_set error;
        // Threads that met the name at once each tried the import (it lets the lock go);
        // the first to enter the failure names it, for the whole process.
        if (modules.emplace(name, nullptr).second)
            write_error("Error:[kelvra_plugin] Could not import ", module_name, " module\n", error.what(), ")\n");
        return nullptr;
    }
    modules.emplace(name, std::make_shared<Facade>(std::string(name), std::move(module)));
    // While the import ran without the lock, another thread may have entered the name first,
    // with its own facade or with a failed import.
    const auto found = modules.find(name);
    if (found == modules.end() || !found->second) return nullptr;
    const std::shared_ptr<Facade> facade = found->second;
    return facade->call(function_name, user_data, arguments, status);
}

void Plugin::release_user_data() noexcept {
    guarded<int>([] {
        drop_user_data();
        return 0;
    });
}

void Plugin::free_result(char* text) noexcept {
    if (text != true_result && text != false_result) std::free(text);
}

void Plugin::clear_modules() noexcept {
    guarded<int>([this] {
        if (!python_running()) return 0;
        gil_hold gil;
        decltype(modules) old;
        old.swap(modules);
        old.clear();
        return 0;
    });
}

void Plugin::set_match_context(const kelvra::plugins::MatchContext& context) noexcept {
    set_current_match_context(context);
}

void Plugin::set_user_data(const char* key, const char* value) noexcept {
    guarded<int>([&] {
        if (key == nullptr || !python_running()) return 0;
        thread_data& data = this_thread_data();
        keep_thread_state(data);
        if (!data.user_data) create_user_data();
        gil_hold gil;
        // Replacing a value may run Python code that replaces the user data itself.
        const std::shared_ptr<python_user_data_object> held = data.user_data;
        python_ref python_key(text_or_none(key));
        python_ref python_value(text_or_none(value));
        if (!python_key || !python_value || PyDict_SetItem(held->data->ptr(), python_key.get(), python_value.get()) != 0)
            PyErr_Clear();
        return 0;
    });
}

}  // namespace kel::python
