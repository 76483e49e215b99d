// Option dictionaries to option maps and back.
#include "conversion.h"

namespace py = pybind11;

namespace dax::pykelvra {
namespace {

// str() as Python spells it (a str subclass's own __str__ included), encoded as UTF-8.
std::string str_of(py::handle value) {
    py::str text = py::reinterpret_steal<py::str>(PyObject_Str(value.ptr()));
    if (!text) throw py::error_already_set();
    return static_cast<std::string>(text);
}

}  // namespace

kelvra::common::Options options_from_dict(const py::dict& options) {
    kelvra::common::Options converted;
    for (auto [key, value] : options) {
        std::string value_text = str_of(value);
        converted.emplace(str_of(key), std::move(value_text));
    }
    return converted;
}

py::dict options_to_dict(const kelvra::common::Options& options) {
    py::dict converted;
    for (const auto& [key, value] : options) converted[py::str(key)] = py::str(value);
    return converted;
}

}  // namespace dax::pykelvra
