// A compiled domain read from its file, shared by every domain object of an engine that
// loads it; and the processing of a result with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/analysis_result.h"
#include "plugin/action_call.h"
#include "rules/domain_format.h"
#include "rules/matcher.h"
#include "rules/rule_set.h"

namespace kelvra_engine {

class EngineInstance;

class LoadedDomain {
public:
    // Reads a domain file; throws ApiError (runtime_failure) naming the file when it cannot
    // be read or is damaged.
    static std::shared_ptr<const LoadedDomain> read(std::string name, std::string file);

    const std::string& name() const { return name_; }
    const std::string& file() const { return file_; }
    const rules::RuleSet& rules() const { return *rules_; }
    // Whether a rule or lexicon of it calls a Python function.
    bool calls_python() const { return calls_python_; }
    // {"name", "file", "sources", "rules", "lexicons", "lexicon_entries", "concepts",
    //  "concept_list"}
    std::string info_json() const;

private:
    LoadedDomain() = default;

    std::string name_;
    std::string file_;
    rules::DomainFileFacts facts_;
    std::unique_ptr<const rules::RuleSet> rules_;
    bool calls_python_ = false;
};

// The loaded domain of that name for this engine: the one its other domain objects share,
// else read from "<name>.kdom" on its domain search path. Throws ApiError: invalid_argument
// for a bad or unknown name (naming the path searched), runtime_failure for a damaged file;
// either way after a warning "domain NAME cannot be loaded: ..." in the log. A domain that
// calls Python loads the Python plug-in now, so that a missing plug-in is known at once.
std::shared_ptr<const LoadedDomain> load_domain(EngineInstance& engine, std::string_view name);

// Annotates the result in place with the domain; returns the number of concepts added.
// Concepts are placed under the result's lock, which is let go around each call of `hook`.
// Without a hook, a Python target that matches fails with runtime_failure naming the rule
// and the function. Domain objects and analyzer pipelines pass their PythonActions.
size_t process_with_domain(const LoadedDomain& domain, AnalysisResult& result, const ActionHook& hook = {});

}  // namespace kelvra_engine
