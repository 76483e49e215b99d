// The least a pybind11 method does: return a short str. bench_rule_objects.py measures the
// getters of rule objects against it.
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

struct holder {
    const char* text = "Person";
};

}  // namespace

PYBIND11_MODULE(minimal_getter, module) {
    py::class_<holder>(module, "holder")
        .def(py::init<>())
        .def("text", [](const holder& self) { return py::str(self.text); })
        .def_property_readonly("text_property", [](const holder& self) { return py::str(self.text); });
}
