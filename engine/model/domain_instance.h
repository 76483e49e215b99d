// A domain object: one engine's use of a loaded domain, under a handle of kind domain.
#pragma once

#include <memory>
#include <string>

#include "core/options.h"
#include "core/registry.h"
#include "engine_instance.h"
#include "loaded_domain.h"

namespace kelvra_engine {

class DomainInstance : public EngineObject {
public:
    // Options: none are known yet; any given are kept and named in a debug log line.
    DomainInstance(std::shared_ptr<EngineInstance> engine, std::shared_ptr<const LoadedDomain> domain,
                   OptionMap options);

    // Annotates the result in place.
    void process(AnalysisResult& result) const;
    std::string info() const { return domain_->info_json(); }
    const std::string& filename() const { return domain_->file(); }
    const LoadedDomain& domain() const { return *domain_; }

private:
    std::shared_ptr<EngineInstance> engine_;  // keeps the engine whose domains_ share the set
    std::shared_ptr<const LoadedDomain> domain_;
    OptionMap options_;
};

}  // namespace kelvra_engine
