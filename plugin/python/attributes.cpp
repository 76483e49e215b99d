// The members of `Attributes` and `attributes_vp`.
#include "attributes.h"

#include <climits>
#include <cstdint>

#include <pybind11/typing.h>

#include "text_argument.h"

namespace py = pybind11;

namespace kel::python {
namespace {

std::string copied(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string listed(const python_object_attributes& self) {
    std::string text = "[";
    for (const AttributesPair& pair : self.pairs) text += "(" + pair.name + "=" + pair.value + "), ";
    return text + "]";
}

std::string paired(const AttributesPair& self) { return self.name + ":" + self.value; }

}  // namespace

python_object_attributes python_object_attributes::read(kelvra_annotation concept_entry) {
    python_object_attributes attributes;
    attributes.concept_entry = concept_entry;
    // An empty range has no concept to ask about.
    if (concept_entry == nullptr) return attributes;
    for (int32_t i = 0; i < INT32_MAX; ++i) {
        const void* key = kelvra_plugin_concept_attribute_key(concept_entry, i);
        if (key == nullptr) break;
        const void* value = kelvra_plugin_concept_attribute_value(concept_entry, i);
        // Each text copied before the next engine call.
        std::string name = copied(kelvra_plugin_string_to_string(key));
        attributes.pairs.push_back({std::move(name), copied(kelvra_plugin_any_to_string(value))});
    }
    return attributes;
}

void define_attributes(py::class_<python_object_attributes>& cls) {
    cls.def("has",
            [](const python_object_attributes& self, const text_argument& name) {
                const std::string& text = name.checked("name");
                return !self.pairs.empty() && kelvra_plugin_concept_has_attribute(self.concept_entry, text.c_str());
            })
        .def("__len__", [](const python_object_attributes& self) { return self.pairs.size(); })
        // The pairs handed out refer into this object, and each keeps it alive. A built-in
        // iterator over them: pybind11's own iterator class crashes when made by __new__.
        .def("__iter__",
             [](const python_object_attributes& self) -> py::typing::Iterator<AttributesPair> {
                 const py::object owner = py::cast(&self, py::return_value_policy::reference);
                 py::list pairs;
                 for (const AttributesPair& pair : self.pairs)
                     pairs.append(py::cast(&pair, py::return_value_policy::reference_internal, owner));
                 return py::reinterpret_steal<py::typing::Iterator<AttributesPair>>(py::iter(pairs).release());
             })
        // True for no concept: the reverse of annotation_range.__bool__.
        .def("__bool__", [](const python_object_attributes& self) { return self.concept_entry == nullptr; })
        .def("__repr__", &listed)
        .def("__str__", &listed);
}

void define_attributes_pair(py::class_<AttributesPair>& cls) {
    cls.def("name", [](const AttributesPair& self) { return self.name; })
        .def("value", [](const AttributesPair& self) { return self.value; })
        .def("__repr__", &paired)
        .def("__str__", &paired);
}

}  // namespace kel::python
