// The baseline of a Python rule action: the same Python function called straight through the
// C API from native code, on a thread that holds no GIL, as the engine's thread does during an
// analysis. Loaded into the benchmark's own interpreter with ctypes.PyDLL (the Python symbols
// come from the host), so it is measured in the same process as the actions, and in the same
// clock: the processor time of the calling thread, which other processes do not disturb.
#include <Python.h>
#include <time.h>

extern "C" {

// Seconds per call: each call takes the GIL with PyGILState_Ensure, builds the argument
// tuple, calls `function`, drops the result and lets the GIL go; -1 when the call raised.
__attribute__((visibility("default"))) double raw_call_seconds(PyObject* function, PyObject* argument,
                                                               long count) {
    PyThreadState* saved = PyEval_SaveThread();
    bool failed = false;
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (long i = 0; i < count && !failed; ++i) {
        const PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* arguments = PyTuple_Pack(1, argument);
        PyObject* result = arguments ? PyObject_CallObject(function, arguments) : nullptr;
        failed = result == nullptr;
        Py_XDECREF(result);
        Py_XDECREF(arguments);
        if (failed) PyErr_Clear();
        PyGILState_Release(gil);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    PyEval_RestoreThread(saved);
    const double elapsed = static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
    return failed ? -1.0 : elapsed / static_cast<double>(count);
}

}  // extern "C"
