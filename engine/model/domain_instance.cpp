// A domain object.
#include "domain_instance.h"

#include <functional>

#include "core/log.h"
#include "core/utf8.h"
#include "plugin/python_actions.h"

namespace kelvra_engine {

// Ties one loaded domain to an engine and annotates results with it, the engine's options going to
// the Python actions. Its shared pointer counts as a use, so purge_domains leaves a domain held
// here in the engine's set.
DomainInstance::DomainInstance(std::shared_ptr<EngineInstance> engine,
                               std::shared_ptr<const LoadedDomain> domain, OptionMap options)
    : engine_(std::move(engine)), domain_(std::move(domain)), options_(std::move(options)) {
    note_unknown_options(options_, {}, "domain options");
}

void DomainInstance::process(AnalysisResult& result) const {
    PythonActions actions(engine_->options());
    // std::ref hands over this actions object itself, not a copy.
    const size_t added = process_with_domain(*domain_, result, std::ref(actions));
    // Logged after the result's lock is let go.
    if (log_enabled(log_debug))
        log(log_debug, "domain " + printable(domain_->name()) + " added " + std::to_string(added) + " concept(s)");
}

}  // namespace kelvra_engine
