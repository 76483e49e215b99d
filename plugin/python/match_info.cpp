// The members of `match_info`.
#include "match_info.h"

#include "plugin/bridge/thread_data.h"
#include "engine_text.h"
#include "range.h"
#include "text_argument.h"

namespace py = pybind11;

namespace kel::python {
namespace {

using Context = python_object_match_context;

constexpr const char* uri_doc = ":returns: the uro of the rule";
constexpr const char* sentence_doc = "The sentence object (range) where the match has occurred.";
constexpr const char* rule_doc =
    ":returns: the annotation range that the rule has matched. \n\n    ::\n\n      rule: { \"silly\" { \"person\" } = "
    "::python::module_name::silly_person } = rule_context;\n\n    The range is 'silly person': the rule_context "
    "concept.\n:type: annotation_range";
constexpr const char* capture_doc =
    ":returns: the annotation range that we have captured. \n\n    ::\n\n      rule: { \"silly\" { \"person\" } = "
    "::python::module_name::silly_person } = rule_context;\n\n    The range is 'person': the silly_person "
    "capture.\n:type: annotation_range";
constexpr const char* property_doc = ":returns: a property of the range (ex: language)";
constexpr const char* range_doc =
    "\n:param begin_range: begin position of the range.\n:type begin_range: annotation_range\n:param end_range: end "
    "position of the range.\n:type end_range: annotation_range\n:returns: a annotation range for the given begin "
    "and end annotation.\n:type: annotation_range";

// From the start of `first` to the end of `last`. Walks stop at the end of a sentence, so
// an end that lies before the begin, in another sentence or nowhere (an empty `last`) would
// give a range whose entries and end_offset disagree: refused. An empty `first` gives the
// empty range; a range whose document is gone answers empty anyway.
python_object_range joined(const python_object_range& first, const python_object_range& last) {
    if (first.empty()) return {};
    const python_object_range range{first.begin, last.end};
    if (kelvra_plugin_get_type(first.begin) == 0) return range;  // the document is gone
    for (kelvra_annotation entry = kelvra_plugin_get_next(first.begin); entry != nullptr;
         entry = kelvra_plugin_get_next(entry))
        if (entry == range.end) return range;
    throw py::value_error("end_range must end after begin_range begins, in the same sentence");
}

}  // namespace

void define_match_info(py::class_<Context>& cls) {
    cls.def(py::init([] { return Context{current_match_context()}; }))
        .def(
            "uri",
            [](const Context& self) {
                // A match without a capture has no URI to ask the engine for.
                if (self.context.capture == nullptr) return py::str();
                return engine_text(kelvra_plugin_concept_uri(self.context.capture));
            },
            uri_doc)
        .def(
            "sentence",
            [](const Context& self) {
                if (self.context.sentence == nullptr) return python_object_range{};
                kelvra_annotation end = kelvra_plugin_sentence_end(self.context.sentence);
                return python_object_range{kelvra_plugin_sentence_begin(self.context.sentence), end};
            },
            sentence_doc)
        // The rule and the capture of the thread's match now, not of the saved copy.
        .def(
            "rule",
            [](const Context& self) {
                const kelvra::plugins::MatchContext& now = current_match_context();
                return python_object_range::of_concept(self.context.rule != nullptr ? now.rule : now.capture);
            },
            rule_doc)
        .def(
            "capture",
            [](const Context&) { return python_object_range::of_concept(current_match_context().capture); },
            capture_doc)
        .def(
            "property",
            [](const Context& self, const text_argument& key) {
                return engine_text(kelvra_plugin_property(&self.context, key.checked("key").c_str()));
            },
            py::arg("key"), property_doc)
        .def(
            "range",
            // Both are required: None is refused with the binding layer's cast error
            // (RuntimeError), another type with TypeError.
            [](const Context&, const python_object_range* begin_range, const python_object_range* end_range) {
                if (begin_range == nullptr || end_range == nullptr)
                    throw py::cast_error("Unable to cast Python instance of type <class 'NoneType'> to C++ type "
                                         "'annotation_range'");
                return joined(*begin_range, *end_range);
            },
            py::arg("begin_range"), py::arg("end_range"), range_doc);
}

}  // namespace kel::python
