// Argument conversion, the Python call and result conversion.
#include "facade.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include <pybind11/pybind11.h>

#include "action_errors.h"
#include "messages.h"
#include "python_error.h"

namespace kel::python {

python_ref annotation_factory;

namespace {

using kelvra::plugins::ArgumentKind;
using kelvra::plugins::PluginArgument;

PyObject* release_annotation_factory(PyObject*, PyObject*) {
    annotation_factory.reset();
    Py_RETURN_NONE;
}

PyMethodDef release_method{"release_annotation_factory", release_annotation_factory, METH_NOARGS, nullptr};

void release_at_exit() {
    python_ref atexit(PyImport_ImportModule("atexit"));
    python_ref release(atexit ? PyCFunction_New(&release_method, nullptr) : nullptr);
    python_ref done(release ? PyObject_CallMethod(atexit.get(), "register", "O", release.get()) : nullptr);
    if (!done) PyErr_Clear();
}

// A new reference to the factory, or null while the module has no `annotation_range`: the
// capsule itself is passed then.
python_ref factory() {
    if (!annotation_factory) {
        python_ref module(PyImport_ImportModule("_kelvra_plugin"));
        python_ref found(module ? PyObject_GetAttrString(module.get(), "annotation_range") : nullptr);
        if (!found) {
            PyErr_Clear();
            return {};
        }
        annotation_factory = std::move(found);
        release_at_exit();
    }
    return python_ref(Py_NewRef(annotation_factory.get()));
}

KELVRA_CATCHES_FORCED_UNWIND PyObject* annotation_argument(void* handle) {
    try {
        python_ref capsule(handle != nullptr ? PyCapsule_New(handle, nullptr, nullptr) : Py_NewRef(Py_None));
        if (!capsule) throw pybind11::error_already_set();
        python_ref make = factory();
        if (!make) return capsule.release();
        python_ref made(PyObject_CallOneArg(make.get(), capsule.get()));
        if (!made) throw pybind11::error_already_set();
        return made.release();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        write_error("error adding annotation attribute. ", e.what(), "\n");
    }
    PyErr_Clear();
    return Py_NewRef(Py_None);
}

// The Python argument of one entry; null when a text is not valid UTF-8.
PyObject* argument(const PluginArgument& entry) {
    switch (static_cast<ArgumentKind>(entry.kind)) {
    case ArgumentKind::text:
        if (entry.value == nullptr) return Py_NewRef(Py_None);
        return PyUnicode_FromString(static_cast<const char*>(entry.value));
    case ArgumentKind::python_object: {
        PyObject* object = entry.value != nullptr ? *static_cast<PyObject* const*>(entry.value) : nullptr;
        return Py_NewRef(object != nullptr ? object : Py_None);
    }
    case ArgumentKind::annotation_handle:
        return annotation_argument(entry.value);
    }
    return Py_NewRef(Py_None);
}

char* copy_result(const char* text, std::size_t size) {
    if (size == 0) return nullptr;
    auto* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, size);
    copy[size] = '\0';
    return copy;
}

// The positional arguments of one call, for the vectorcall protocol: `user_data` first unless
// it is null (borrowed: the caller keeps it alive), then one new reference per entry, dropped
// at the end. A slot stays free before them, which the callee may use while it runs. Few
// arguments need no allocation.
class call_arguments {
public:
    call_arguments(PyObject* user_data, const kelvra::plugins::PluginArguments& arguments) {
        const std::size_t size = 2 + arguments.size();
        if (size > std::size(inline_)) {
            heap_.resize(size);
            items_ = heap_.data();
        }
        items_[0] = nullptr;
        if (user_data != nullptr) items_[++count_] = user_data;
        first_owned_ = count_ + 1;
        for (const kelvra::plugins::PluginArgument& entry : arguments) {
            PyObject* item = argument(entry);
            if (item == nullptr) {
                PyErr_Clear();
                valid_ = false;
                return;
            }
            items_[++count_] = item;
        }
    }
    call_arguments(const call_arguments&) = delete;
    call_arguments& operator=(const call_arguments&) = delete;
    // Runs where the lock is held: the call returned, or the arguments were never complete.
    ~call_arguments() {
        for (std::size_t i = first_owned_; i <= count_; ++i) {
            PyObject* item = items_[i];
            kelvra_python::run_or_park([item] { Py_DECREF(item); });
        }
    }

    // False when a text was not valid UTF-8: the function is not called then.
    bool valid() const noexcept { return valid_; }
    PyObject* const* positional() const noexcept { return items_ + 1; }
    std::size_t size_with_offset() const noexcept { return count_ | PY_VECTORCALL_ARGUMENTS_OFFSET; }

private:
    PyObject* inline_[4];
    std::vector<PyObject*> heap_;
    PyObject** items_ = inline_;
    std::size_t count_ = 0;        // items_[1..count_] are the arguments
    std::size_t first_owned_ = 1;  // from here on, new references
    bool valid_ = true;
};

// The engine's text of a function's result: "true" or "false" for a bool (the two fixed
// texts, which free_result leaves alone), the UTF-8 of a str (through its __str__), null for
// anything else or an empty text.
char* result_text(PyObject* result) {
    if (Py_IS_TYPE(result, &PyBool_Type)) return result == Py_True ? true_result : false_result;
    if (!PyUnicode_Check(result)) return nullptr;
    python_ref text(PyObject_Str(result));
    if (!text) throw pybind11::error_already_set();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) throw pybind11::error_already_set();
    char* copy = copy_result(utf8, static_cast<std::size_t>(size));
    text.drop_held();
    return copy;
}

// Counts the changes of the watched module dictionaries. The callback runs with the lock held,
// before the change is made.
std::uint64_t dictionary_changes = 0;

int count_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    ++dictionary_changes;
    return 0;
}

// The watcher of module dictionaries, added at first need (the interpreter runs for the rest
// of the process); -1 when the interpreter has no watcher left to give.
int dictionary_watcher() {
    static const int watcher = [] {
        const int added = PyDict_AddWatcher(count_change);
        if (added < 0) PyErr_Clear();
        return added;
    }();
    return watcher;
}

}  // namespace

char true_result[] = "true";
char false_result[] = "false";

Facade::Facade(std::string module_name, python_ref module) noexcept
    : module_name(std::move(module_name)), module(std::move(module)) {
    if (!this->module || !PyModule_Check(this->module.get())) return;
    const int watcher = dictionary_watcher();
    PyObject* const dictionary = PyModule_GetDict(this->module.get());
    watched_ = watcher >= 0 && dictionary != nullptr && PyDict_Watch(watcher, dictionary) == 0;
    if (!watched_) PyErr_Clear();
}

std::size_t Facade::name_of(const char* function_name) {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (std::strcmp(names_[i].text.c_str(), function_name) == 0) return i;
    python_ref object(PyUnicode_InternFromString(function_name));
    if (!object) return no_name;
    PyObject* on_type = nullptr;
    const int found = PyObject_GetOptionalAttr(reinterpret_cast<PyObject*>(&PyModule_Type), object.get(), &on_type);
    Py_XDECREF(on_type);
    if (found < 0) PyErr_Clear();
    names_.push_back({function_name, std::move(object), found == 0, {}, 0});
    return names_.size() - 1;
}

PyObject* Facade::function(const char* function_name) {
    const std::size_t index = name_of(function_name);
    if (index == no_name) {
        PyErr_Clear();
        return nullptr;
    }
    // Entries are reached by index: Python code run below (a key's comparison, an old
    // function's __del__) may call other names, which moves them.
    const bool plain = names_[index].plain_module_attribute && PyModule_CheckExact(module.get());
    if (plain && watched_ && names_[index].found && names_[index].found_at == dictionary_changes &&
        PyCallable_Check(names_[index].found.get()))
        return Py_NewRef(names_[index].found.get());
    const std::uint64_t changes = dictionary_changes;
    PyObject* const key = names_[index].object.get();
    // What PyObject_GetAttr gives, without the generic attribute machinery where the answer
    // is plainly the dictionary's entry; anything else (a module of another class, a name
    // the dictionary lacks and __getattr__ may give) takes the generic way.
    PyObject* found = nullptr;
    if (plain && PyDict_GetItemRef(PyModule_GetDict(module.get()), key, &found) < 0) PyErr_Clear();
    const bool from_dictionary = found != nullptr;
    if (found == nullptr) found = PyObject_GetAttr(module.get(), key);
    if (found == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyCallable_Check(found)) {
        Py_DECREF(found);
        return nullptr;
    }
    if (plain && watched_ && from_dictionary && changes == dictionary_changes) {
        python_ref previous = std::move(names_[index].found);
        names_[index].found = python_ref(Py_NewRef(found));
        names_[index].found_at = changes;
    }
    return found;
}

char* Facade::call(const char* function_name, PyObject* user_data, const kelvra::plugins::PluginArguments& arguments,
                   ApiStatus* status) {
    python_ref function(this->function(function_name));
    if (!function) return nullptr;
    char* text = nullptr;
    {
        const call_arguments call(user_data, arguments);
        if (!call.valid()) return nullptr;  // invalid UTF-8: the function is not called
        python_ref result(PyObject_Vectorcall(function.get(), call.positional(), call.size_with_offset(), nullptr));
        if (result) {
            text = result_text(result.get());
        } else {
            // The report consumes the pending error; the package's note gets the exception object.
            python_ref raised(PyErr_GetRaisedException());
            PyErr_SetRaisedException(Py_XNewRef(raised.get()));
            write_status(status, 3, format_python_error());
            if (raised) note_action_error(raised.get(), module_name.c_str(), function_name);
        }
        // The call returned: the lock is held, so the references go without asking Python.
        result.drop_held();
    }
    function.drop_held();
    return text;
}

}  // namespace kel::python
