// One imported module of rule functions, and the call of one of its functions.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine_api/kelvra_plugin.h"
#include "python_ref.h"

namespace kel::python {

class Facade {
public:
    // Watches the module's dictionary, when it can, so that the functions found in it are
    // looked up again only after it changed.
    Facade(std::string module_name, python_ref module) noexcept;

    // Calls `function_name` of the module with `user_data` (unless null) and then the
    // converted arguments; the lock is held. Null for no result (missing function, invalid
    // text, a raising function: code 3 in the status). Throws pybind11::error_already_set
    // when a str result cannot be converted.
    char* call(const char* function_name, PyObject* user_data, const kelvra::plugins::PluginArguments& arguments,
               ApiStatus* status);

    std::string module_name;
    python_ref module;

private:
    // A name that rules call, as one interned str made once: a fresh str at every call would
    // miss the interpreter's attribute cache and cost more than the call itself.
    struct called_name {
        std::string text;
        python_ref object;
        // Neither the module type nor its metatype has an attribute of this name: on a plain
        // module, the attribute is then the module dictionary's entry whenever there is one.
        bool plain_module_attribute;
        // The callable last found under the name in the watched dictionary, and the count of
        // dictionary changes at that moment: still the attribute while the count is the same.
        python_ref found;
        std::uint64_t found_at = 0;
    };
    // The index of the name in names_, added at its first call; no_name when no str could
    // be made of it.
    static constexpr std::size_t no_name = static_cast<std::size_t>(-1);
    std::size_t name_of(const char* function_name);
    // A new reference to the module's attribute of that name if it is callable; else null,
    // with no error pending. Looked up again whenever the module's dictionary changed since
    // (or always, when it cannot be watched), so a replaced function takes effect.
    PyObject* function(const char* function_name);

    std::vector<called_name> names_;  // the few names rules call
    bool watched_ = false;            // the module's dictionary is watched
};

// Results that the engine hands back to free_result, which must not free these two.
extern char true_result[];
extern char false_result[];

// Turns annotation handles into Python objects: the module's `annotation_range` class,
// looked up at first need; empty until then. Released by an atexit hook while the
// interpreter still runs.
extern python_ref annotation_factory;

}  // namespace kel::python
