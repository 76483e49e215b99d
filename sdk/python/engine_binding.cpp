// The class `engine`.
#include "bindings.h"
#include "conversion.h"

namespace py = pybind11;
using kelvra::engine::Engine;

namespace dax::pykelvra {

// Exposes the engine, whose Python objects are what the analyzer, domain and lid constructors take
// as their first argument. Pickling saves only the options, and unpickling builds a new engine
// from them.
void bind_engine(py::module_& module) {
    py::class_<Engine, engine_t>(module, "engine")
        .def(py::init([](const py::dict& options) { return Engine(options_from_dict(options)); }))
        .def("property", &Engine::property)
        .def("purge", [](const Engine& self, const std::string& what) {
            // The text becomes a JSON string value and is not parsed: all is passed on as "all",
            // quotes included.
            return self.purge(nlohmann::json(what));
        })
        .def("info", &Engine::info)
        .def("languages", &Engine::languages)
        .def("release_domain", &Engine::release_domain)
        .def(py::pickle(
            [](const Engine& self) { return options_to_dict(self.options()); },
            [](const py::dict& state) { return engine_t(options_from_dict(state)); }));
}

}  // namespace dax::pykelvra
