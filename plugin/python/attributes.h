// `Attributes` and `attributes_vp`: a snapshot of one concept's attributes and its pairs.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "engine_api/kelvra_plugin.h"
#include "python_common/initialised_only.h"

namespace kel::python {

struct AttributesPair {
    std::string name;
    std::string value;
};

// Read once, in the engine's order; a plain copy that outlives the document, except for
// `has`, which asks the engine.
struct python_object_attributes {
    std::vector<AttributesPair> pairs;
    kelvra_annotation concept_entry = nullptr;  // null when read from an empty range

    static python_object_attributes read(kelvra_annotation concept_entry);
};

void define_attributes(pybind11::class_<python_object_attributes>& cls);
void define_attributes_pair(pybind11::class_<AttributesPair>& cls);

}  // namespace kel::python

KELVRA_INITIALISED_ONLY(kel::python::python_object_attributes)
KELVRA_INITIALISED_ONLY(kel::python::AttributesPair)
