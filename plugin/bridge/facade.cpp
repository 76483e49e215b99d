// Argument conversion, the Python call and result conversion.
#include "facade.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <pybind11/pybind11.h>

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

PyObject* annotation_argument(void* handle) {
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

}  // namespace

PyObject* Facade::name_object(const char* function_name) {
    for (const auto& [name, object] : names_)
        if (name == function_name) return object.get();
    python_ref object(PyUnicode_InternFromString(function_name));
    if (!object) return nullptr;
    names_.emplace_back(function_name, std::move(object));
    return names_.back().second.get();
}

char* Facade::call(const char* function_name, const kelvra::plugins::PluginArguments& arguments,
                   ApiStatus* status) {
    PyObject* name = name_object(function_name);
    python_ref function(name != nullptr ? PyObject_GetAttr(module.get(), name) : nullptr);
    if (!function) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyCallable_Check(function.get())) return nullptr;

    python_ref tuple(PyTuple_New(static_cast<Py_ssize_t>(arguments.size())));
    if (!tuple) throw pybind11::error_already_set();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        PyObject* item = argument(arguments[i]);
        if (item == nullptr) {  // invalid UTF-8: the function is not called
            PyErr_Clear();
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }

    python_ref result(PyObject_CallObject(function.get(), tuple.get()));
    if (!result) {
        write_status(status, 3, format_python_error());
        return nullptr;
    }
    if (Py_IS_TYPE(result.get(), &PyBool_Type))
        return result.get() == Py_True ? copy_result("true", 4) : copy_result("false", 5);
    if (!PyUnicode_Check(result.get())) return nullptr;
    python_ref text(PyObject_Str(result.get()));
    if (!text) throw pybind11::error_already_set();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) throw pybind11::error_already_set();
    return copy_result(utf8, static_cast<std::size_t>(size));
}

}  // namespace kel::python
