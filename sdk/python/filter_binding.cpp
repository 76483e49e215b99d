// The class `filter`.
#include <pybind11/stl.h>

#include "bindings.h"

namespace py = pybind11;
using kelvra::analyzer::Results;
using kelvra::filter::Filter;

namespace dax::pykelvra {

void bind_filter(py::module_& module) {
    py::class_<Filter, filter_t>(module, "filter")
        // A set first: a str goes to the text constructor, a list to neither.
        .def(py::init([](const std::set<std::string>& concepts) { return Filter(concepts); }))
        .def(py::init([](const py::str& text) { return Filter(static_cast<std::string>(text)); }))
        .def("process", [](Filter& self, const Results& results) { return self.process(results); })
        .def("info", &Filter::info)
        .def(py::pickle([](const Filter& self) { return py::str(self.info()); },
                        [](const py::str& state) { return filter_t(static_cast<std::string>(state)); }));
}

}  // namespace dax::pykelvra
