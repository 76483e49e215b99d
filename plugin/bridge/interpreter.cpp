// Starting and finalising the interpreter of a native host.
#include "interpreter.h"

#include <Python.h>
#include <dlfcn.h>

#include <csignal>
#include <filesystem>

#include "messages.h"
#include "plugin.h"
#include "python_ref.h"

extern "C" PyObject* PyInit__kelvra_plugin();

namespace kel::python {
namespace {

// The folder of this image, where the `kelvra` package is installed beside it.
std::string own_folder() {
    Dl_info info{};
    if (dladdr(static_cast<const void*>(&plugin), &info) == 0 || info.dli_fname == nullptr) return {};
    return std::filesystem::absolute(info.dli_fname).parent_path().string();
}

void append_to_path(const std::string& folder) {
    if (folder.empty()) return;
    PyObject* path = PySys_GetObject("path");  // borrowed
    python_ref entry(PyUnicode_DecodeFSDefaultAndSize(folder.data(), static_cast<Py_ssize_t>(folder.size())));
    if (path == nullptr || !entry || PyList_Append(path, entry.get()) != 0) {
        PyErr_Clear();
        write_error("Error:[kelvra_plugin] Could not add ", folder.c_str(), " to sys.path\n");
    }
}

}  // namespace

std::once_flag python_once;

std::shared_ptr<python_instance>& shared_python_instance() {
    // Made only once pybind11's own statics exist (start_interpreter), so that it is
    // destroyed, and the interpreter finalised, before them.
    static std::shared_ptr<python_instance> instance;
    return instance;
}

python_instance::~python_instance() {
    if (!owns_interpreter || !Py_IsInitialized()) return;
    PyGILState_Ensure();
    release_python_state();
    Py_Finalize();
}

void start_interpreter() {
    // A Python host whose configuration lacks the key: its interpreter is not ours.
    if (Py_IsInitialized()) return;
    auto instance = std::make_shared<python_instance>();
    // A rule function's own `import _kelvra_plugin` must give this image, whose thread-local
    // match context the engine writes, not a second copy of the file.
    if (PyImport_AppendInittab("_kelvra_plugin", PyInit__kelvra_plugin) != 0)
        write_error("Error:[kelvra_plugin] Could not register the module _kelvra_plugin\n");
    // Without Python's signal handlers, SIGINT and SIGPIPE stay the host's: Ctrl-C and a
    // closed output end it as they end any program, never as a KeyboardInterrupt in whatever
    // rule function runs, nor as output lost to an ignored SIGPIPE.
    struct sigaction host_interrupt {};
    sigaction(SIGINT, nullptr, &host_interrupt);
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    const PyStatus started = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(started)) {
        // Reported, not fatal (standard input a folder does it): the host goes on, and each
        // rule function's call says that no interpreter runs.
        write_error("Error:[kelvra_plugin] Could not start Python: ",
                    started.err_msg != nullptr ? started.err_msg : "unknown error", "\n");
        return;
    }
    // The signal module still takes SIGINT for Python when first imported (by a rule
    // module's `import subprocess`, say): import it now and give SIGINT back.
    python_ref signals(PyImport_ImportModule("_signal"));
    if (signals && host_interrupt.sa_handler == SIG_DFL)
        python_ref(PyObject_CallMethod(signals.get(), "signal", "ii", SIGINT, 0 /* SIG_DFL */));
    PyErr_Clear();
    signals.reset();
    sigaction(SIGINT, &host_interrupt, nullptr);
    append_to_path(own_folder());
    // Importing the module now makes pybind11's function-local statics before ours below.
    python_ref module(PyImport_ImportModule("_kelvra_plugin"));
    if (!module) PyErr_Clear();
    module.reset();
    instance->owns_interpreter = true;
    shared_python_instance() = std::move(instance);
    // Every thread, this one too, takes the lock through PyGILState_Ensure from now on.
    PyEval_SaveThread();
}

}  // namespace kel::python
