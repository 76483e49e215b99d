// `annotation_range`: a span of a document's annotation stream, usually one concept's.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "engine_api/kelvra_plugin.h"
#include "python_common/initialised_only.h"

namespace kel::python {

// Forward walks start at `begin` and stop on reaching `end`, without visiting it; a null
// `begin` is the empty range. An immutable value that owns nothing.
struct python_object_range {
    kelvra_annotation begin = nullptr;
    kelvra_annotation end = nullptr;

    // The range of concept `c`: from it to its end marker; of null, the empty range.
    static python_object_range of_concept(kelvra_annotation c) {
        return c == nullptr ? python_object_range{} : python_object_range{c, kelvra_plugin_concept_get_end(c)};
    }
    bool empty() const noexcept { return begin == nullptr; }

    // The concepts from kelvra_plugin_align_begin(begin, end) up to `end` that satisfy
    // `matches` and are not deleted, each as its own range, in stream order.
    using predicate = std::function<bool(kelvra_annotation)>;
    std::vector<python_object_range> find_concepts(const predicate& matches) const;
    // As find_concepts, with concepts whose whole URI the regular expression matches.
    std::vector<python_object_range> find_by_pattern(std::string_view expression) const;
};

// Calls visit(entry) for each entry from `from` up to `end`, `end` excluded. A null entry
// ends the walk too: the end of a range that runs backwards, into another sentence or out
// of a document that is gone is never met.
template <class Visit>
void walk(kelvra_annotation from, kelvra_annotation end, Visit&& visit) {
    for (kelvra_annotation entry = from; entry != nullptr && entry != end; entry = kelvra_plugin_get_next(entry))
        visit(entry);
}

// The members in their order: reading (up to `lemma`), the search members, then the
// attribute, change and offset members.
void define_range_reading(pybind11::class_<python_object_range>& cls);
void define_range_search(pybind11::class_<python_object_range>& cls);
void define_range_changes(pybind11::class_<python_object_range>& cls);

}  // namespace kel::python

KELVRA_INITIALISED_ONLY(kel::python::python_object_range)
