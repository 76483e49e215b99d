// The binding subclasses and the functions that define the module's members.
#pragma once

#include <pybind11/pybind11.h>

#include "python_common/initialised_only.h"
#include "sdk/client/analyzer.h"
#include "sdk/client/domain.h"
#include "sdk/client/engine.h"
#include "sdk/client/filter.h"
#include "sdk/client/language_identifier.h"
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

// Built by unpickling over the default engine: reads "name" from the state. Python
// subclasses of `domain` get a copy of the Domain that __init__ built.
struct domain_state {
    kelvra::common::Options options;
    std::string name;
};
struct domain_t : kelvra::domain::Domain {
    explicit domain_t(const pybind11::dict& state);
    explicit domain_t(const kelvra::domain::Domain& built) : Domain(built) {}

private:
    explicit domain_t(domain_state state);
};

// Built by unpickling from a filter text, and for Python subclasses as a copy.
struct filter_t : kelvra::filter::Filter {
    explicit filter_t(const std::string& text) : Filter(text) {}
    explicit filter_t(const kelvra::filter::Filter& built) : Filter(built) {}
};

// Built by unpickling over the default engine. A Python subclass of `lid` takes over the
// identifier that __init__ built, its engine and options included: a copy would hold a new
// engine built from no options, and pickle as {}.
struct lid_t : kelvra::language_identifier::LanguageIdentifier {
    lid_t(const kelvra::engine::Engine& engine, kelvra::common::Options options)
        : LanguageIdentifier(engine, std::move(options)) {}
    explicit lid_t(kelvra::language_identifier::LanguageIdentifier&& built)
        : LanguageIdentifier(std::move(built)) {}
};

void bind_functions(pybind11::module_& module);
void bind_engine(pybind11::module_& module);
void bind_lid(pybind11::module_& module);
void bind_results(pybind11::module_& module);
void bind_domain(pybind11::module_& module);
void bind_analyzer(pybind11::module_& module);
void bind_filter(pybind11::module_& module);

}  // namespace dax::pykelvra

KELVRA_INITIALISED_ONLY(kelvra::engine::Engine)
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Results)
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Analyzer)
KELVRA_INITIALISED_ONLY(kelvra::domain::Domain)
KELVRA_INITIALISED_ONLY(kelvra::filter::Filter)
KELVRA_INITIALISED_ONLY(kelvra::language_identifier::LanguageIdentifier)
