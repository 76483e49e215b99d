// The binding subclasses and the functions that define the module's members.
#pragma once

#include <pybind11/pybind11.h>

#include "sdk/client/engine.h"

namespace dax::pykelvra {

// Built in place by unpickling. It has no constructor from an Engine, so a Python
// subclass of `engine` cannot be instantiated with the inherited __init__.
struct engine_t : kelvra::engine::Engine {
    explicit engine_t(kelvra::common::Options options) : Engine(std::move(options)) {}
};

void bind_engine(pybind11::module_& module);

}  // namespace dax::pykelvra
