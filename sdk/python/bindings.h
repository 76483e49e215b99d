// The binding subclasses and the functions that define the module's members.
#pragma once

#include <pybind11/pybind11.h>

#include "python_common/initialised_only.h"
#include "sdk/client/analyzer.h"
#include "sdk/client/engine.h"
#include "sdk/client/results.h"

namespace dax::pykelvra {

// Built in place by unpickling. It has no constructor from an Engine, so a Python
// subclass of `engine` cannot be instantiated with the inherited __init__.
struct engine_t : kelvra::engine::Engine {
    explicit engine_t(kelvra::common::Options options) : Engine(std::move(options)) {}
};

// Never built: results come from analyses and processing only.
struct results_t : kelvra::analyzer::Results {};

// Built by unpickling over the default engine, and by Python subclasses of `analyzer`,
// which get a copy (its own references) of the Analyzer that __init__ built.
struct analyzer_t : kelvra::analyzer::Analyzer {
    analyzer_t(const kelvra::engine::Engine& engine, kelvra::common::Options options)
        : Analyzer(engine, std::move(options)) {}
    explicit analyzer_t(const kelvra::analyzer::Analyzer& built) : Analyzer(built) {}
};

void bind_engine(pybind11::module_& module);
void bind_results(pybind11::module_& module);
void bind_analyzer(pybind11::module_& module);

}  // namespace dax::pykelvra

KELVRA_INITIALISED_ONLY(kelvra::engine::Engine)
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Results)
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Analyzer)
