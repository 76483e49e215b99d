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
    // str() runs Python code that may change or empty the dict: walk a list of the items,
    // which owns its keys and values, rather than the dict's borrowed entries.
    auto items = py::reinterpret_steal<py::list>(PyDict_Items(options.ptr()));
    if (!items) throw py::error_already_set();
    kelvra::common::Options converted;
    for (py::handle item : items) {
        std::string value_text = str_of(PyTuple_GET_ITEM(item.ptr(), 1));
        converted.emplace(str_of(PyTuple_GET_ITEM(item.ptr(), 0)), std::move(value_text));
    }
    return converted;
}

py::dict options_to_dict(const kelvra::common::Options& options) {
    py::dict converted;
    for (const auto& [key, value] : options) converted[py::str(key)] = py::str(value);
    return converted;
}

}  // namespace dax::pykelvra
