// The str arguments of the classes, on their way to the engine as NUL-terminated UTF-8.
#pragma once

#include <string>
#include <utility>

#include <pybind11/pybind11.h>

namespace kel::python {

// The UTF-8 of one str argument. Its caster takes a str only: bytes and bytearray, which
// pybind11's std::string caster would take unchecked, are refused with the same TypeError
// as an int; so is a str that has no UTF-8 (a lone surrogate), as before.
class text_argument {
public:
    text_argument() = default;
    explicit text_argument(std::string utf8) : utf8_(std::move(utf8)) {}

    // The text for the engine, which would read it only up to a NUL: a NUL inside raises
    // ValueError "embedded null character in <name>", as Python's own functions do.
    const std::string& checked(const char* name) const;

private:
    std::string utf8_;
};

// The UTF-8 of a str that Python code gave as text by other means (str() of a tuple
// element): a lone surrogate raises UnicodeEncodeError, a NUL as in `checked`.
std::string checked_text(const pybind11::str& text, const char* name);

}  // namespace kel::python

namespace pybind11::detail {

template <>
struct type_caster<kel::python::text_argument> {
    PYBIND11_TYPE_CASTER(kel::python::text_argument, const_name("str"));

    bool load(handle source, bool /*convert*/) {
        if (!source || !PyUnicode_Check(source.ptr())) return false;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
        if (utf8 == nullptr) {
            PyErr_Clear();
            return false;
        }
        value = kel::python::text_argument(std::string(utf8, static_cast<std::size_t>(size)));
        return true;
    }
};

}  // namespace pybind11::detail
