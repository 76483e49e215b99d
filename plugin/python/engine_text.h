// Texts from the engine into Python.
#pragma once

#include <cstring>

#include <pybind11/pybind11.h>

namespace kel::python {

// A Python str decoded strictly from an engine text, made at once: the engine owns the
// bytes only until its next call. Invalid UTF-8 raises UnicodeDecodeError.
inline pybind11::str engine_text(const char* text) {
    if (text == nullptr) return pybind11::str();
    PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr);  // strict
    if (decoded == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

}  // namespace kel::python
