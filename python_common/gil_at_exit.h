// Taking the GIL, and running Python code, on a thread that the interpreter may end because
// it is finalising.
//
// While Python 3.13 finalises, a thread that waits for the GIL (a daemon thread, an engine
// thread inside a rule action or a logger) is ended by unwinding its stack. So is a thread
// that runs Python code, which gives the GIL up now and then and waits to get it back: a
// call, or a reference dropped whose object has a __del__. An unwind that reaches a
// destructor, a noexcept function or a `catch (...)` that does not rethrow aborts the whole
// process, and the engine's and the plug-in's frames are all of those. Native code that the
// engine calls takes the GIL and runs Python here instead: a thread that Python would end
// waits until the process ends, as it would in a later Python.
#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <chrono>
#include <thread>

// For a function that catches abi::__forced_unwind: that unwind carries no C++ object, so the
// handler's reference is bound to null, which UBSan reports though nothing reads it. Not
// inlined: inlined into a checked caller, the function would be checked after all.
#define KELVRA_CATCHES_FORCED_UNWIND __attribute__((noinline, no_sanitize("null")))

namespace kelvra_python {

// Initialised and not finalising: the only state in which native code takes the GIL.
inline bool python_running() noexcept { return Py_IsInitialized() && !Py_IsFinalizing(); }

[[noreturn]] inline void park_until_exit() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Takes the GIL back after engine work. A thread that comes back while the interpreter is
// finalising (a daemon thread at exit) may not run Python again; Python would end it by
// unwinding its stack through frames that hold Python references. It waits here instead
// until the process ends. Should finalising begin just after the check, the unwinding passes
// through this frame, which is not noexcept, rather than aborting the process.
inline void take_gil_back(PyThreadState* saved) {
    if (Py_IsFinalizing()) park_until_exit();
    PyEval_RestoreThread(saved);
}

// Runs `work` with the GIL released and takes it back whether `work` returns or throws.
// `work` touches no Python object.
template <class Work>
auto without_gil(Work&& work) -> decltype(work()) {
    PyThreadState* saved = PyEval_SaveThread();
    try {
        auto result = work();
        take_gil_back(saved);
        return result;
    } catch (...) {
        take_gil_back(saved);
        throw;
    }
}

// PyGILState_Ensure, or parks. The caller has checked that the interpreter runs; finalising
// may begin since, before or while the thread waits.
KELVRA_CATCHES_FORCED_UNWIND inline PyGILState_STATE ensure_gil_or_park() noexcept {
    if (Py_IsFinalizing()) park_until_exit();
    try {
        return PyGILState_Ensure();
    } catch (abi::__forced_unwind&) {
        // Never leaves the handler: ending it would abort ("exception not rethrown").
        park_until_exit();
    }
}

// PyEval_RestoreThread(state), or parks.
KELVRA_CATCHES_FORCED_UNWIND inline void restore_thread_or_park(PyThreadState* state) noexcept {
    if (Py_IsFinalizing()) park_until_exit();
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    }
}

// Runs `python_work` (Python C API calls that raise no C++ exception) on a thread that holds
// the GIL, or parks.
template <class Work>
KELVRA_CATCHES_FORCED_UNWIND void run_or_park(Work&& python_work) noexcept {
    try {
        python_work();
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    }
}

}  // namespace kelvra_python
