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

// Python ends a thread that wants the lock while the interpreter finalises by unwinding it
// (abi::__forced_unwind). The engine's slots are noexcept and the engine's frames above them
// expect a return, so such a thread stops at the slot and waits here until the process ends.
[[noreturn]] void park_thread() noexcept;

// Releases the plug-in's Python references (modules, annotation factory) with the lock held.
void release_python_state();

}  // namespace kel::python
