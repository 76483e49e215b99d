// Releasing the GIL around engine work, unless KELVRA_LOCK_GIL keeps it held.
#pragma once

#include <pybind11/pybind11.h>

#include "globals.h"
#include "python_common/gil_at_exit.h"

namespace dax::pykelvra {

// Takes the GIL back after engine work. A thread that comes back while the interpreter is
// finalising (a daemon thread at exit) may not run Python again; Python would end it by
// unwinding its stack through frames that hold Python references. It waits here instead
// until the process ends. Should finalising begin just after the check, the unwinding passes
// through this frame, which is not noexcept, rather than aborting the process.
inline void take_gil_back(PyThreadState* saved) {
    if (Py_IsFinalizing()) kelvra_python::park_until_exit();
    PyEval_RestoreThread(saved);
}

// Runs `work` with the GIL released (unless lock_gil) and takes it back whether `work`
// returns or throws. `work` touches no Python object.
template <class Work>
auto without_gil(Work&& work) -> decltype(work()) {
    if (lock_gil) return work();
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

}  // namespace dax::pykelvra
