// The search members of `annotation_range`: the concepts of a range by exact URI or by a
// regular expression over the whole URI between slashes.
#include <cstring>
#include <string>
#include <string_view>

#include <pybind11/stl.h>

#include "engine_text.h"
#include "range.h"
#include "text_argument.h"
#include "uri_pattern.h"

namespace py = pybind11;

namespace kel::python {
namespace {

using kelvra::plugins::concept_kind;

bool is_concept(kelvra_annotation entry) { return kelvra_plugin_get_type(entry) == concept_kind; }

// "/expression/" of at least `shortest` characters.
bool slash_delimited(std::string_view uri, std::size_t shortest) {
    return uri.size() >= shortest && uri.front() == '/' && uri.back() == '/';
}

// Compared as NUL-terminated texts, as the engine keeps them (arguments hold no NUL).
std::vector<python_object_range> find_uri(const python_object_range& range, const char* uri) {
    return range.find_concepts(
        [uri](kelvra_annotation entry) { return is_concept(entry) && std::strcmp(kelvra_plugin_concept_uri(entry), uri) == 0; });
}

// `find` and indexing take "//" as a URI; `find_one` and attribute access as the empty expression.
constexpr std::size_t find_pattern_length = 3;
constexpr std::size_t find_one_pattern_length = 2;

std::vector<python_object_range> search(const python_object_range& range, const std::string& uri, std::size_t shortest) {
    if (slash_delimited(uri, shortest))
        return range.find_by_pattern(std::string_view(uri).substr(1, uri.size() - 2));
    return find_uri(range, uri.c_str());
}

py::object attribute_or_first_concept(const python_object_range& self, const std::string& uri) {
    // The range's own concept's attribute of that name comes first.
    if (!self.empty() && is_concept(self.begin) && kelvra_plugin_concept_has_attribute(self.begin, uri.c_str()))
        return engine_text(kelvra_plugin_concept_get_attribute(self.begin, uri.c_str()));
    const std::vector<python_object_range> found = search(self, uri, find_one_pattern_length);
    if (found.empty()) return py::none();
    return py::cast(found.front());
}

std::vector<python_object_range> concepts_of(const python_object_range& self, const std::string& uri) {
    return search(self, uri, find_pattern_length);
}

// The members, each naming its argument as its errors do.
std::vector<python_object_range> find(const python_object_range& self, const text_argument& uri) {
    return concepts_of(self, uri.checked("uri"));
}

py::object find_one(const python_object_range& self, const text_argument& uri) {
    return attribute_or_first_concept(self, uri.checked("uri"));
}

py::object get_attribute(const python_object_range& self, const text_argument& name) {
    return attribute_or_first_concept(self, name.checked("name"));
}

constexpr const char* find_doc =
    "\n:param uri: uri of a concept to find.\n:type uri: str\n:returns: a list of annotation_range object\n:type: "
    "list(annotation_range)";
constexpr const char* find_one_doc =
    "\n:param uri: uri of a concept to find.\n:type uri: str\n:returns: a annotation_range object\n:type: "
    "annotation_range";

}  // namespace

std::vector<python_object_range> python_object_range::find_concepts(const predicate& matches) const {
    std::vector<python_object_range> found;
    if (empty()) return found;
    walk(kelvra_plugin_align_begin(begin, end), end, [&](kelvra_annotation entry) {
        if (matches(entry) && !kelvra_plugin_concept_is_deleted(entry)) found.push_back(of_concept(entry));
    });
    return found;
}

std::vector<python_object_range> python_object_range::find_by_pattern(std::string_view expression) const {
    uri_pattern pattern(expression);
    return find_concepts([&pattern](kelvra_annotation entry) {
        return is_concept(entry) && pattern.matches(kelvra_plugin_concept_uri(entry));
    });
}

void define_range_search(py::class_<python_object_range>& cls) {
    cls.def("find", &find, py::arg("uri"), find_doc)
        .def("find_one", &find_one, py::arg("uri"), find_one_doc)
        .def("__getattr__", &get_attribute)
        .def("__getitem__", &find)
        .def("__getitem__", [](const python_object_range& self, const py::tuple& keys) {
            std::vector<python_object_range> found;
            for (const py::handle key : keys) {
                // Any element, as Python's str() writes it; its errors propagate.
                const py::str text(py::reinterpret_borrow<py::object>(key));
                std::vector<python_object_range> more = concepts_of(self, checked_text(text, "uri"));
                found.insert(found.end(), more.begin(), more.end());
            }
            return found;
        });
}

}  // namespace kel::python
