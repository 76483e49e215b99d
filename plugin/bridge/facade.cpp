// Argument conversion, the Python call and result conversion.
#include "facade.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <new>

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

// The positional arguments: `user_data` first unless it is null, then one per entry. Null
// (no error pending) when a text is not valid UTF-8.
PyObject* arguments_tuple(PyObject* user_data, const kelvra::plugins::PluginArguments& arguments) {
    const Py_ssize_t first = user_data != nullptr ? 1 : 0;
    python_ref tuple(PyTuple_New(first + static_cast<Py_ssize_t>(arguments.size())));
    if (!tuple) throw pybind11::error_already_set();
    if (user_data != nullptr) PyTuple_SET_ITEM(tuple.get(), 0, Py_NewRef(user_data));
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        PyObject* item = argument(arguments[i]);
        if (item == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple.get(), first + static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

// The engine's text of a function's result: "true" or "false" for a bool, the UTF-8 of a str
// (through its __str__), null for anything else or an empty text.
char* result_text(PyObject* result) {
    if (Py_IS_TYPE(result, &PyBool_Type)) return result == Py_True ? copy_result("true", 4) : copy_result("false", 5);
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

}  // namespace

const Facade::called_name* Facade::name_of(const char* function_name) {
    for (const called_name& name : names_)
        if (name.text == function_name) return &name;
    python_ref object(PyUnicode_InternFromString(function_name));
    if (!object) return nullptr;
    PyObject* on_type = nullptr;
    const int found = PyObject_GetOptionalAttr(reinterpret_cast<PyObject*>(&PyModule_Type), object.get(), &on_type);
    Py_XDECREF(on_type);
    if (found < 0) PyErr_Clear();
    names_.push_back({function_name, std::move(object), found == 0});
    return &names_.back();
}

PyObject* Facade::function(const char* function_name) {
    const called_name* name = name_of(function_name);
    if (name == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    // Taken out before any Python code runs: a nested call may add names, moving the entries.
    PyObject* const key = name->object.get();
    const bool plain = name->plain_module_attribute;
    // What PyObject_GetAttr gives, without the generic attribute machinery where the answer
    // is plainly the dictionary's entry; anything else (a module of another class, a name
    // the dictionary lacks and __getattr__ may give) takes the generic way.
    PyObject* found = nullptr;
    if (plain && PyModule_CheckExact(module.get()) && PyDict_GetItemRef(PyModule_GetDict(module.get()), key, &found) < 0)
        PyErr_Clear();
    if (found == nullptr) found = PyObject_GetAttr(module.get(), key);
    if (found == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyCallable_Check(found)) {
        Py_DECREF(found);
        return nullptr;
    }
    return found;
}

char* Facade::call(const char* function_name, PyObject* user_data, const kelvra::plugins::PluginArguments& arguments,
                   ApiStatus* status) {
    python_ref function(this->function(function_name));
    if (!function) return nullptr;
    python_ref tuple(arguments_tuple(user_data, arguments));
    if (!tuple) return nullptr;  // invalid UTF-8: the function is not called

    python_ref result(PyObject_CallObject(function.get(), tuple.get()));
    char* text = nullptr;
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
    tuple.drop_held();
    function.drop_held();
    return text;
}

}  // namespace kel::python
