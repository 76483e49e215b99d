// The interpreter that the plug-in starts when no Python host runs one, and the end of
// threads that Python lets go at exit.
#pragma once

#include <memory>
#include <mutex>

namespace kel::python {

class python_instance {
public:
    python_instance() = default;
    python_instance(const python_instance&) = delete;
    python_instance& operator=(const python_instance&) = delete;
    // When owning: empties the plug-in's Python state, then finalises the interpreter.
    ~python_instance();

    bool owns_interpreter = false;
};

extern std::once_flag python_once;

// The only owner of the interpreter the plug-in started; empty in a Python host.
std::shared_ptr<python_instance>& shared_python_instance();

// The once-only step of `initialize`: starts the interpreter unless one runs already.
void start_interpreter();

// Releases the plug-in's Python references (modules, annotation factory) with the lock held.
void release_python_state();

}  // namespace kel::python
