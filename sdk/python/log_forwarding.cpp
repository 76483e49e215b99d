// Engine log messages into a Python callable.
#include "log_forwarding.h"

#include "python_common/gil_at_exit.h"

namespace dax::pykelvra {
namespace {

// True while this thread runs the Python logger: what is logged meanwhile is not forwarded
// into the logger itself.
thread_local bool forwarding = false;

using kelvra_python::python_running;

void forward(PyObject* callable, int level, const std::string& message) {
    if (forwarding || !python_running()) return;
    forwarding = true;
    const PyGILState_STATE state = kelvra_python::ensure_gil_or_park();
    kelvra_python::run_or_park([&] {
        // An error already pending on this thread is not the logger's: keep it aside.
        PyObject* pending = PyErr_GetRaisedException();
        PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                              "replace");
        PyObject* returned = text ? PyObject_CallFunction(callable, "iO", level, text) : nullptr;
        if (returned == nullptr) PyErr_WriteUnraisable(callable);
        Py_XDECREF(returned);
        Py_XDECREF(text);
        PyErr_SetRaisedException(pending);
    });
    PyGILState_Release(state);
    forwarding = false;
}

// A reference dropped at finalisation or after it is leaked on purpose: releasing it then
// would run Python code in an interpreter that is gone.
void release(PyObject* callable) {
    if (!python_running()) return;
    const PyGILState_STATE state = kelvra_python::ensure_gil_or_park();
    kelvra_python::run_or_park([callable] { Py_DECREF(callable); });
    PyGILState_Release(state);
}

}  // namespace

std::shared_ptr<const kelvra::engine::LogCallback> python_log_callback(const log_callable& callback) {
    if (callback.callable.is_none()) return std::make_shared<const kelvra::engine::LogCallback>();
    std::shared_ptr<PyObject> held(callback.callable.inc_ref().ptr(), &release);
    return std::make_shared<const kelvra::engine::LogCallback>(
        [held](int level, const std::string& message) { forward(held.get(), level, message); });
}

}  // namespace dax::pykelvra
