// The baseline of a Python rule action: the same Python function called straight through the
// C API from native code, on a thread that holds no GIL, as the engine's thread does during an
// analysis. Loaded into the benchmark's own interpreter with ctypes.PyDLL (the Python symbols
// come from the host), so it is measured in the same process as the actions.
#include <Python.h>

#include <chrono>

extern "C" {

// Seconds per call: each call takes the GIL with PyGILState_Ensure, builds the argument
// tuple, calls `function`, drops the result and lets the GIL go; -1 when the call raised.
__attribute__((visibility("default"))) double raw_call_seconds(PyObject* function, PyObject* argument,
                                                               long count) {
    PyThreadState* saved = PyEval_SaveThread();
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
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
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    PyEval_RestoreThread(saved);
    return failed ? -1.0 : elapsed.count() / static_cast<double>(count);
}

}  // extern "C"
