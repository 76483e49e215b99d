// The class `lid`.
#include "bindings.h"
#include "conversion.h"
#include "globals.h"

namespace py = pybind11;
using kelvra::language_identifier::LanguageIdentifier;

namespace dax::pykelvra {

// Exposes language identification over a given engine, with options taken from a dict. A pickle
// carries only those options, so an identifier made over another engine is rebuilt over the
// default one.
void bind_lid(py::module_& module) {
    py::class_<LanguageIdentifier, lid_t>(module, "lid")
        .def(py::init([](const kelvra::engine::Engine& engine, const py::dict& options) {
            // For a Python subclass, pybind11 moves this returned object into a lid_t.
            return LanguageIdentifier(engine, options_from_dict(options));
        }))
        .def("language_identification_section", &LanguageIdentifier::language_identification_section)
        .def("language_identification", &LanguageIdentifier::language_identification)
        .def(py::pickle(
            [](const LanguageIdentifier& self) { return options_to_dict(self.options()); },
            [](const py::dict& state) { return lid_t(*default_engine(), options_from_dict(state)); }));
}

}  // namespace dax::pykelvra
