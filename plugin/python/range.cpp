// The reading, attribute, change and offset members of `annotation_range`.
#include "range.h"

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/stl.h>

#include "attributes.h"
#include "plugin/bridge/thread_data.h"
#include "engine_text.h"
#include "text_argument.h"
#include "token.h"

namespace py = pybind11;

namespace kel::python {
namespace {

using kelvra::plugins::concept_kind;
using kelvra::plugins::token_kind;

// Shared by `text`, `literal` and `__str__`, and the fallback of `canonical`. The empty check
// comes first, so a null `begin` never reaches the engine and Python gets an empty str. The engine
// joins the text itself from the two handles, and `engine_text` decodes it before another engine
// call can take the bytes away.
py::str literal(const python_object_range& self, const char* separator) {
    if (self.empty()) return py::str();
    return engine_text(kelvra_plugin_range_literal(self.begin, self.end, separator));
}

// The counterpart of `literal` for stems, with the same answer for an empty range. `lemma` is this
// with a single space, so it equals `stem()` called without an argument.
py::str stem(const python_object_range& self, const char* separator) {
    if (self.empty()) return py::str();
    return engine_text(kelvra_plugin_range_stem(self.begin, self.end, separator));
}

// Adding a null `const char*` to a std::string is undefined, so an entry without a text adds
// nothing and its line in `__repr__` ends right after the prefix.
void append(std::string& into, const char* text) {
    if (text != nullptr) into += text;
}

constexpr const char* tokens_doc = "Returns a list with the tokens of this range.";
constexpr const char* text_doc = "Returns the literal string of this range, you can specify the literal delimiter.";
constexpr const char* literal_doc =
    "\n:param separator: separator between the tokens, default space.\n:type separator: str:returns: a literal "
    "string of this range, you can specify the literal delimiter ";
constexpr const char* canonical_doc =
    "\n:param separator: separator between the tokens, default space.\n:type separator: str:returns: a canonical "
    "string of this range, you can specify the canonical delimiter ";
// Attached to both `__repr__` and `__str__`, so an edit here shows in the help of both.
constexpr const char* repr_doc = ":returns: the literal string of this range, you can specify the stem delimiter.";
constexpr const char* stem_doc =
    "\n:param separator: separator between the tokens, default space.\n:type separator: str:returns: a string "
    "with the stems of this range, you can specify the literal delimiter ";
constexpr const char* lemma_doc = ":returns: a string with the stems of this range, you can specify ";
constexpr const char* attributes_doc = "Returns the Attribute Object of this range.";
constexpr const char* has_doc =
    "\n:param name: name of the attribute.\n:type name: str\n:returns: true if this range has the given "
    "attribute.\n:type: bool";
constexpr const char* attribute_doc =
    "\n:param name: name of the attribute.\n:type name: str\n:returns: the value of the given attribute.\n:type: "
    "str";
constexpr const char* add_attribute_doc = "Add a attribute to this range";
constexpr const char* add_concept_doc =
    "Add a concept ( semantic annotation ) over this range.\n\n    ::\n\n      capture = match.capture()\n      "
    "capture.add_concept('other_uri')\n";
constexpr const char* uri_doc = "\n:returns: the uri of this annotation\n:type: str";
constexpr const char* begin_offset_doc = "\n:returns: a int with the begin offset of this range.\n:type begin_offset: int";
constexpr const char* end_offset_doc = "\n:returns: a int with the end offset of this range.\n:type end_offset: int";
constexpr const char* remove_doc = "remove the annotation over this range.";

}  // namespace

void define_range_reading(py::class_<python_object_range>& cls) {
    // One argument object serves `literal`, `canonical` and `stem`. Its default is held as a
    // Python str and passes through the `text_argument` caster like a separator given by the
    // caller.
    const auto separator = py::arg("separator") = " ";
    // A capsule of any name lends its pointer as the concept handle (the bridge and
    // _kelvra_sdk build ranges so); None is the empty range.
    cls.def(py::init([](const std::optional<py::capsule>& concept_capsule) {
                // `of_concept` asks the engine for the end marker, so the capsule needs to carry
                // the begin handle only. None arrives as an empty optional, becomes null and makes
                // the empty range without an engine call.
                return python_object_range::of_concept(
                    concept_capsule ? concept_capsule->get_pointer<void>() : nullptr);
            }))
        .def_property_readonly(
            "tokens",
            [](const python_object_range& self) {
                // Declared before the empty check so that both returns hand back the same type,
                // which pybind11/stl.h turns into a new Python list on each access.
                std::vector<python_token> tokens;
                if (self.empty()) return tokens;
                walk(self.begin, self.end, [&](kelvra_annotation entry) {
                    // Entries of other kinds are passed over. If the walk meets a concept, a
                    // token, another concept and a token before `end`, the list holds the two
                    // tokens in that order.
                    if (kelvra_plugin_get_type(entry) == token_kind) tokens.push_back({entry});
                });
                return tokens;
            },
            tokens_doc)
        .def_property_readonly(
            "text", [](const python_object_range& self) { return literal(self, " "); }, text_doc)
        .def(
            "literal",
            [](const python_object_range& self, const text_argument& separator) {
                // The checked string lives inside the argument for the whole call, so the pointer
                // stays valid while the engine reads it. The check runs before `literal` does, so
                // a separator with a NUL raises ValueError on an empty range too.
                return literal(self, separator.checked("separator").c_str());
            },
            separator, literal_doc)
        .def(
            "canonical",
            [](const python_object_range& self, const text_argument& separator) {
                // Checked before any return, so a bad separator raises even where the answer would
                // not use it.
                const std::string& text = separator.checked("separator");
                if (self.empty()) return py::str();
                // The kind is tested first, so only a concept is asked for the attribute. Only the
                // first entry counts: a range beginning at a concept whose "canonical" is "New
                // York" answers just that, whatever the separator and the tokens inside, while a
                // range beginning at a token gives its literal text.
                if (kelvra_plugin_get_type(self.begin) == concept_kind &&
                    kelvra_plugin_concept_has_attribute(self.begin, "canonical"))
                    return engine_text(kelvra_plugin_concept_get_attribute(self.begin, "canonical"));
                return literal(self, text.c_str());
            },
            separator, canonical_doc)
        .def(
            "__repr__",
            [](const python_object_range& self) {
                if (self.empty()) return py::str();
                // One line for each token or concept, in stream order. A concept with the URI "a"
                // followed by the tokens "silly" and "person" gives "C:a\nT:silly\nT:person\n",
                // with the final line break kept.
                std::string lines;
                walk(self.begin, self.end, [&](kelvra_annotation entry) {
                    const int64_t kind = kelvra_plugin_get_type(entry);
                    if (kind == token_kind) {
                        lines += "T:";
                        // Copied into `lines` at once, because the walk's step to the next entry
                        // is already another engine call.
                        append(lines, kelvra_plugin_token_literal(entry));
                        lines += '\n';
                    } else if (kind == concept_kind) {
                        lines += "C:";
                        append(lines, kelvra_plugin_concept_uri(entry));
                        lines += '\n';
                    }
                });
                // `lines` is built from NUL-terminated texts and holds no NUL, so decoding up to
                // the first one loses nothing. The decoding is strict, so one token with invalid
                // UTF-8 makes the whole `__repr__` raise.
                return engine_text(lines.c_str());
            },
            repr_doc)
        .def(
            "__str__", [](const python_object_range& self) { return literal(self, " "); }, repr_doc)
        .def(
            "stem",
            [](const python_object_range& self, const text_argument& separator) {
                return stem(self, separator.checked("separator").c_str());
            },
            separator, stem_doc)
        .def_property_readonly(
            "lemma", [](const python_object_range& self) { return stem(self, " "); }, lemma_doc);
}

// The concept members answer an empty range as the rest of the class does, without
// handing the engine a null handle.
void define_range_changes(py::class_<python_object_range>& cls) {
    // A method, not a property, and each call runs `read` anew. The null `begin` of an empty range
    // is passed on, as `read` accepts it and keeps null as its `concept_entry`.
    cls.def(
           "attributes",
           [](const python_object_range& self) { return python_object_attributes::read(self.begin); },
           attributes_doc)
        .def(
            "has",
            [](const python_object_range& self, const text_argument& name) {
                // The name is checked before the empty test, so a NUL in it raises on every range
                // instead of passing as false on an empty one.
                const std::string& text = name.checked("name");
                return !self.empty() && kelvra_plugin_concept_has_attribute(self.begin, text.c_str());
            },
            py::arg("name"), has_doc)
        .def(
            "attribute",
            [](const python_object_range& self, const text_argument& name) {
                const std::string& text = name.checked("name");
                if (self.empty()) return py::str();
                // `engine_text` turns a null answer into an empty str, so an empty result alone
                // does not prove that the attribute exists; `has` tells the two apart.
                return engine_text(kelvra_plugin_concept_get_attribute(self.begin, text.c_str()));
            },
            py::arg("name"), attribute_doc)
        .def(
            "add_attribute",
            [](const python_object_range& self, const text_argument& key, const text_argument& value) {
                // Key before value: when both hold a NUL, the error names the key. Both are
                // checked before the engine is called, so a bad value adds nothing.
                const std::string& key_text = key.checked("key");
                const std::string& value_text = value.checked("value");
                // False for an empty range, otherwise the engine's own answer.
                return !self.empty() &&
                       kelvra_plugin_concept_add_attribute(self.begin, key_text.c_str(), value_text.c_str());
            },
            py::arg("key"), py::arg("value"), add_attribute_doc)
        .def(
            "add_concept",
            [](const python_object_range& self, const text_argument& uri) {
                const std::string& text = uri.checked("uri");
                // The context of the thread's match at the time of this call, not of the time when
                // the range was made. The local copy gives the engine an address that holds for
                // the whole call.
                const kelvra::plugins::MatchContext context = current_match_context();
                // A null result from the engine becomes the empty range, which is false in Python,
                // so a script can test the returned value directly.
                return python_object_range::of_concept(
                    kelvra_plugin_update_concept_in_collection(&context, self.begin, self.end, text.c_str()));
            },
            py::arg("uri"), add_concept_doc)
        .def_property_readonly(
            "uri",
            [](const python_object_range& self) {
                // The order matters: the kind is asked only when there is an entry. A range that
                // begins at a token has an empty URI, even if concepts follow inside it.
                if (self.empty() || kelvra_plugin_get_type(self.begin) != concept_kind) return py::str();
                return engine_text(kelvra_plugin_concept_uri(self.begin));
            },
            uri_doc)
        .def_property_readonly(
            "begin_offset",
            [](const python_object_range& self) {
                // The offset of the first entry, whatever its kind; -1 marks the empty range.
                return self.empty() ? int32_t{-1} : kelvra_plugin_get_begin_offset(self.begin);
            },
            begin_offset_doc)
        .def_property_readonly(
            "end_offset",
            [](const python_object_range& self) {
                // The same -1 as `begin_offset`. Otherwise, with tokens ending at 5 and 12 before
                // the end marker, the loop below steps back over the marker and answers 12.
                if (self.empty()) return int32_t{-1};
                // From `end` itself backwards: the last token at or before it.
                for (kelvra_annotation entry = self.end; entry != nullptr; entry = kelvra_plugin_get_prev(entry))
                    if (kelvra_plugin_get_type(entry) == token_kind) return kelvra_plugin_get_end_offset(entry);
                // Reached when no token is found going back, and at once when `end` is null. The
                // range then has no length: a begin offset of 7 gives an end offset of 7.
                return kelvra_plugin_get_begin_offset(self.begin);
            },
            end_offset_doc)
        .def(
            "remove",
            [](const python_object_range& self) {
                // The engine's result is dropped, so Python gets None either way. The range keeps
                // its handles and stays true in a bool test after the removal.
                if (!self.empty()) (void)kelvra_plugin_concept_remove(self.begin);
            },
            remove_doc)
        .def("__bool__", [](const python_object_range& self) { return !self.empty(); });
}

}  // namespace kel::python
