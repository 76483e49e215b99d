// The str arguments of the classes, on their way to the engine.
#include "text_argument.h"

namespace py = pybind11;

namespace kel::python {
namespace {

const std::string& without_null(const std::string& utf8, const char* name) {
    if (utf8.find('\0') != std::string::npos) throw py::value_error(std::string("embedded null character in ") + name);
    return utf8;
}

}  // namespace

const std::string& text_argument::checked(const char* name) const { return without_null(utf8_, name); }

std::string checked_text(const py::str& text, const char* name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();
    std::string copy(utf8, static_cast<std::size_t>(size));
    without_null(copy, name);
    return copy;
}

}  // namespace kel::python
