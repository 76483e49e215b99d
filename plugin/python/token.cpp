// The members of `python_token`: each one engine call on the stored handle.
#include "token.h"

#include <cstdint>

#include "engine_text.h"
#include "text_argument.h"

namespace py = pybind11;

namespace kel::python {

// No constructor is bound here; Python code gets its tokens from `annotation_range.tokens`, which
// stores a non-null entry in each. `literal`, `text`, `__repr__` and `__str__` make the same
// engine call, so a change to one belongs in all four. The texts pass through `engine_text`: a
// null from the engine becomes an empty str, and invalid UTF-8 raises.
void define_token(py::class_<python_token>& cls) {
    // The index is an int or has __index__: no float, no truncation, 32 bits.
    const auto index = py::arg("idx").noconvert() = 0;
    // `pos` and `stem` further down share `index`, so both default to 0, and `lemma` equals
    // `stem()` without an argument.
    cls.def("has_property",
            [](const python_token& self, const text_argument& name) {
                // A NUL in the name raises ValueError before the engine is asked. The argument is
                // bound without a name, so Python can pass it by position only.
                return kelvra_plugin_token_has_attribute(self.token, name.checked("name").c_str());
            })
        .def_property_readonly("literal",
                               [](const python_token& self) { return engine_text(kelvra_plugin_token_literal(self.token)); })
        .def_property_readonly("text",
                               [](const python_token& self) { return engine_text(kelvra_plugin_token_literal(self.token)); })
        .def("head", [](const python_token& self) { return engine_text(kelvra_plugin_token_head(self.token)); })
        .def(
            "pos",
            [](const python_token& self, int32_t idx) { return engine_text(kelvra_plugin_token_pos(self.token, idx)); },
            index)
        .def(
            "stem",
            [](const python_token& self, int32_t idx) { return engine_text(kelvra_plugin_token_stem(self.token, idx)); },
            index)
        .def_property_readonly("lemma",
                               [](const python_token& self) { return engine_text(kelvra_plugin_token_stem(self.token, 0)); })
        .def(
            "__repr__", [](const python_token& self) { return engine_text(kelvra_plugin_token_literal(self.token)); },
            "Returns literal")
        .def(
            "__str__", [](const python_token& self) { return engine_text(kelvra_plugin_token_literal(self.token)); },
            "Returns literal");
}

}  // namespace kel::python
