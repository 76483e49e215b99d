// Owned Python references and holds of the interpreter lock, as the bridge keeps them.
//
// Both give up their Python work when the calling thread is not attached to the interpreter:
// after the host finalised it (static destruction at exit), or while Python ends a thread at
// exit by unwinding it out of a wait for the lock. The reference is then leaked on purpose;
// touching Python there would crash.
#pragma once

#include <Python.h>

#include <utility>

#include "python_common/gil_at_exit.h"

namespace kel::python {

inline bool attached() noexcept { return PyThreadState_GetUnchecked() != nullptr; }

using kelvra_python::python_running;

class python_ref {
public:
    python_ref() noexcept = default;
    // Takes over a new reference (or null).
    explicit python_ref(PyObject* owned) noexcept : object_(owned) {}
    python_ref(const python_ref&) = delete;
    python_ref& operator=(const python_ref&) = delete;
    python_ref(python_ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    python_ref& operator=(python_ref&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    ~python_ref() { reset(); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference over to the caller (or leaks it, if the caller drops it).
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    void reset(PyObject* owned = nullptr) noexcept {
        PyObject* old = std::exchange(object_, owned);
        if (old != nullptr && attached()) kelvra_python::run_or_park([old] { Py_DECREF(old); });
    }
    // Drops the reference where the thread is known to hold the lock (the end of a call that
    // returned normally), without asking Python first.
    void drop_held() noexcept {
        PyObject* old = std::exchange(object_, nullptr);
        kelvra_python::run_or_park([old] { Py_XDECREF(old); });
    }

private:
    PyObject* object_ = nullptr;
};

// PyGILState_Ensure for a scope. Works whether the thread holds the lock (nested) or not. A
// thread that the finalising interpreter would end waits in the constructor instead.
class gil_hold {
public:
    gil_hold() noexcept : state_(kelvra_python::ensure_gil_or_park()) {}
    gil_hold(const gil_hold&) = delete;
    gil_hold& operator=(const gil_hold&) = delete;
    ~gil_hold() {
        if (held_ && attached()) PyGILState_Release(state_);
    }
    // Lets the lock go where the thread is known to still hold it (the end of work that
    // returned normally), without asking Python first.
    void release_held() noexcept {
        held_ = false;
        PyGILState_Release(state_);
    }

private:
    PyGILState_STATE state_;
    bool held_ = true;
};

}  // namespace kel::python
