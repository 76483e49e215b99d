// The class `domain`.
#include "bindings.h"
#include "conversion.h"
#include "gil.h"

namespace py = pybind11;
using kelvra::analyzer::Results;
using kelvra::domain::Domain;

namespace dax::pykelvra {

namespace {

// In this order: the whole dict as options (its "name" stays in them), then "name" as text.
domain_state read_domain_state(const py::dict& state) {
    domain_state read;
    read.options = options_from_dict(state);
    read.name = state["name"].cast<std::string>();
    return read;
}

}  // namespace

domain_t::domain_t(const py::dict& state) : domain_t(read_domain_state(state)) {}

domain_t::domain_t(domain_state state)
    : Domain(*default_engine(), state.name, std::move(state.options)) {}

void bind_domain(py::module_& module) {
    py::class_<Domain, domain_t>(module, "domain")
        .def(py::init([](const kelvra::engine::Engine& engine, const std::string& name,
                         const py::dict& options) {
            return Domain(engine, name, options_from_dict(options));
        }))
        // None rather than "" when the domain has no handle or the engine has no text; the
        // declared type stays str.
        .def("info",
             [](const Domain& self) {
                 const char* text = self.info();
                 return text == nullptr ? py::reinterpret_borrow<py::str>(Py_None) : py::str(text);
             })
        .def("filename", &Domain::filename)
        .def("process",
             [](Domain& self, const Results& results) {
                 return without_gil([&] { return self.process(Results(results)); });
             })
        .def(py::pickle([](const Domain& self) { return options_to_dict(self.options()); },
                        [](const py::dict& state) { return domain_t(state); }));
}

}  // namespace dax::pykelvra
