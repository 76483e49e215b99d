// The module `_kelvra_plugin`: the Python side of the plug-in image.
//
// pybind11's entry already checks the interpreter's version and turns a binding-layer error
// of the body into ImportError "initialization failed" (with the error as its cause) and any
// other std::exception into ImportError with its message. What it lets through, an exception
// of no std type, is given a message here; Python's ending of a thread passes untouched.
#include <cxxabi.h>

#include <stdexcept>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

template <class Body>
void define_module(Body&& body) {
    try {
        body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::exception&) {
        throw;
    } catch (...) {
        throw std::runtime_error("initialization failed: a native exception without a message");
    }
}

}  // namespace

PYBIND11_MODULE(_kelvra_plugin, module, py::multiple_interpreters::not_supported()) {
    define_module([&] { (void)module; });
}
