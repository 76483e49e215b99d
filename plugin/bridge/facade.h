// One imported module of rule functions, and the call of one of its functions.
#pragma once

#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "engine_api/kelvra_plugin.h"
#include "python_ref.h"

namespace kel::python {

class Facade {
public:
    Facade(std::string module_name, python_ref module) noexcept
        : module_name(std::move(module_name)), module(std::move(module)) {}

    // Calls `function_name` of the module with the converted arguments; the lock is held.
    // Null for no result (missing function, invalid text, a raising function: code 3 in the
    // status). Throws pybind11::error_already_set when a str result cannot be converted.
    char* call(const char* function_name, const kelvra::plugins::PluginArguments& arguments,
               ApiStatus* status);

    std::string module_name;
    python_ref module;

private:
    // The function's name as one interned str, made once: a fresh str at every call would
    // miss the interpreter's attribute cache and cost more than the call itself. The
    // attribute is still looked up at every call, so a replaced function takes effect.
    PyObject* name_object(const char* function_name);

    std::vector<std::pair<std::string, python_ref>> names_;  // the few names rules call
};

// Turns annotation handles into Python objects: the module's `annotation_range` class,
// looked up at first need; empty until then. Released by an atexit hook while the
// interpreter still runs.
extern python_ref annotation_factory;

}  // namespace kel::python
