// The classes `results` and `analyzer`.
#include <variant>

#include <pybind11/stl.h>

#include "bindings.h"
#include "conversion.h"
#include "gil.h"

namespace py = pybind11;
using kelvra::analyzer::Analyzer;
using kelvra::analyzer::Results;

namespace dax::pykelvra {
namespace {

// Engine concepts reach Python as ranges of the plug-in package, built from an unnamed
// capsule that only lends the handle: the engine result keeps owning the concept. The
// variant gives the signature "-> None | object".
using maybe_range = std::variant<std::monostate, py::object>;

// Gives Python the analyzer and the results it produces. An analyzer is built over an engine from
// a dict turned into options, and its processing calls yield JSON text or a result object. The
// concept calls of a results object pass their engine handle through concept_range, which turns it
// into a Python range or None.
maybe_range concept_range(void* concept_handle) {
    // PyCapsule_New refuses a null pointer with an error, so a null handle has to become None
    // before it gets there.
    if (concept_handle == nullptr) return std::monostate{};
    auto range_class = py::module_::import("kelvra.package.lib.kelvra_plugin").attr("annotation_range");
    auto capsule = py::reinterpret_steal<py::object>(PyCapsule_New(concept_handle, nullptr, nullptr));
    // A failed PyCapsule_New has already set the Python error, which is passed on as it is.
    if (!capsule) throw py::error_already_set();
    return py::object(range_class(capsule));
}

constexpr const char* process_doc =
    "Process a given input and return a JSON string.\n\nEXAMPLE\n\twith kelvra() as mc:\n"
    "\t\toptions['language']='english'\n\t\tresult_data = mc.process( input_text , options )";
constexpr const char* process_results_doc =
    "Process a given input and return a JSON string.\n\nEXAMPLE\n\twith kelvra() as mc:\n"
    "\t\toptions['language']='english'\n\t\tresult_data = mc.process_results( input_text , "
    "options )";

}  // namespace

void bind_results(py::module_& module) {
    py::class_<Results, results_t>(module, "results")
        .def("to_json", &Results::to_json)
        .def("metadata", &Results::metadata)
        .def("internal_annotations", &Results::internal_annotations)
        .def("language", &Results::language)
        .def("id", &Results::id)
        .def("get_concept",
             [](const Results& self, uint32_t begin, uint32_t end, const std::string& uri, bool flag) {
                 return concept_range(self.get_concept(begin, end, uri, flag));
             })
        .def("add_concept",
             [](const Results& self, uint32_t begin, uint32_t end, const std::string& uri, bool flag) {
                 return concept_range(self.add_concept(begin, end, uri, flag));
             })
        .def("remove_pos", &Results::remove_pos)
        .def("get_byte_offset", &Results::get_byte_offset);
}

void bind_analyzer(py::module_& module) {
    py::class_<Analyzer, analyzer_t>(module, "analyzer")
        .def(py::init([](const kelvra::engine::Engine& engine, const py::dict& options) {
            return Analyzer(engine, options_from_dict(options));
        }))
        .def(
            "process",
            [](Analyzer& self, const std::string& doc, const py::dict& options) {
                // The results object is a temporary that ends with this statement; Python receives
                // only its JSON text.
                return self.process_results(doc, options_from_dict(options)).to_json();
            },
            py::arg("doc"), py::arg("options"), process_doc)
        .def(
            "process_results",
            [](Analyzer& self, const std::string& doc, const py::dict& options) {
                // Converted before the GIL is let go, because str() on the keys and values may run
                // Python code.
                kelvra::common::Options converted = options_from_dict(options);
                // The work uses only C++ values: doc is a string converted from the Python
                // argument, and the options are moved in. The returned Results becomes a Python
                // object after without_gil has taken the GIL back.
                return without_gil([&] { return self.process_results(doc, std::move(converted)); });
            },
            py::arg("doc"), py::arg("options"), process_results_doc)
        .def("process_document",
             [](Analyzer& self, const Results& results, const py::dict&) {
                 // The analyzer is handed a temporary copy of the Results object, not the one that
                 // Python holds.
                 return self.process(Results(results));
             })
        .def("filename", &Analyzer::filename)
        .def(py::pickle(
            [](const Analyzer& self) { return options_to_dict(self.options()); },
            [](const py::dict& state) {
                // The pickled state holds the options alone, so an analyzer made over another
                // engine comes back over the default one. Returning the binding subclass lets
                // Python subclasses of the class unpickle too.
                return analyzer_t(*default_engine(), options_from_dict(state));
            }));
}

}  // namespace dax::pykelvra
