// Compiled domains read from their files, and processing results with them.
#include "loaded_domain.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/api_error.h"
#include "core/log.h"
#include "core/utf8.h"
#include "engine_instance.h"
#include "plugin/plugin_library.h"
#include "services/domain_files.h"

namespace kelvra_engine {
namespace {

// Used for the "not found" message: folders "/a" and "/b" give "/a:/b".
std::string joined_path(const std::vector<std::string>& folders) {
    if (folders.empty()) return "(the search path is empty)";
    std::string joined;
    for (const std::string& folder : folders) joined += (joined.empty() ? "" : ":") + folder;
    return joined;
}

// Lets the result's lock go around each action, so that neither the hook nor whatever it
// calls ever runs under it.
class HookRunner : public rules::ActionRunner {
public:
    // Keeps references only, so the domain, lock, hook and facts must all outlive the runner.
    HookRunner(const LoadedDomain& domain, AnalysisResult::DocumentLock& lock, const ActionHook& hook,
               const AnalysisFacts& facts)
        : domain_(domain), lock_(lock), hook_(hook), facts_(facts) {}

    // Entered and left with the lock held, except when the hook throws. The answer is the hook's:
    // false asks for the capture's concept to be removed again.
    bool run(Document& document, const rules::RuleAction& action) override {
        if (!hook_)
            throw ApiError(runtime_failure, std::string(action.lexicon ? "lexicon" : "rule") + " at " +
                                                action.origin.text() + " calls the Python function " +
                                                action.target.module + "::" + action.target.function +
                                                ", but no Python plug-in runs rule actions here");
        // Handles are taken while the lock is still held, because the action's indexes refer to
        // the document's vectors, which other threads may change once it is let go.
        const kelvra::plugins::MatchContext context{
            document.handle(document_self),
            document.handle(document.sentences[action.sentence].start_marker),
            action.rule_concept ? document.handle(document.concepts[*action.rule_concept].start) : nullptr,
            document.handle(document.concepts[action.capture_concept].start)};
        lock_.unlock();
        // Should the hook throw, the lock stays let go and the processing ends.
        const bool keep = hook_({domain_.name(), action, lock_.document(), context, facts_.id});
        // The rule engine goes on changing the document after this returns, so it needs the lock
        // back first.
        lock_.relock();
        return keep;
    }

private:
    const LoadedDomain& domain_;
    AnalysisResult::DocumentLock& lock_;
    const ActionHook& hook_;
    const AnalysisFacts& facts_;
};

}  // namespace

// Builds the domain in full before anyone else can see it; callers get it as const, which is what
// lets threads share it.
std::shared_ptr<const LoadedDomain> LoadedDomain::read(std::string name, std::string file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened. An empty file gets past this test and is left to
    // the parser.
    if (!in) throw ApiError(runtime_failure, "cannot read domain file " + printable(file));
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<LoadedDomain> domain(new LoadedDomain);
    try {
        domain->rules_ = std::make_unique<const rules::RuleSet>(rules::read_domain_file_json(text.str(), domain->facts_));
    } catch (const rules::CompileError& e) {
        // Parser errors become ApiError, the one type that `load_domain` catches and logs.
        throw ApiError(runtime_failure, "domain file " + printable(file) + " is damaged: " + e.what());
    } catch (const std::runtime_error& e) {
        throw ApiError(runtime_failure, "domain file " + printable(file) + " is damaged: " + e.what());
    }
    // Moved only now, since the error messages above still need `file`.
    domain->name_ = std::move(name);
    domain->file_ = std::move(file);
    const auto& source = domain->rules_->source();
    // Worked out once here, because every later processing asks for it. One Python target among
    // the lexicons or the rules' captures is enough.
    domain->calls_python_ =
        std::any_of(source.lexicons.begin(), source.lexicons.end(),
                    [](const rules::Lexicon& lexicon) { return lexicon.target.python(); }) ||
        std::any_of(domain->rules_->rules().begin(), domain->rules_->rules().end(), [](const rules::CompiledRule& rule) {
            return std::any_of(rule.captures.begin(), rule.captures.end(),
                               [](const rules::Target* target) { return target->python(); });
        });
    return domain;
}

std::string LoadedDomain::info_json() const {
    // The ordered JSON type keeps the keys in the order written here. A file path need not be
    // valid UTF-8; with the replace handler bad bytes are substituted, where the default would
    // throw.
    return nlohmann::ordered_json{{"name", name_},
                                  {"file", file_},
                                  {"sources", facts_.sources},
                                  {"rules", rules_->rules().size()},
                                  {"lexicons", rules_->source().lexicons.size()},
                                  {"lexicon_entries", rules_->lexicon_entries()},
                                  {"concepts", rules_->concepts().size()},
                                  {"concept_list", rules_->concepts()}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Goes from the cheapest step to the dearest: check the name, look among the engine's kept
// domains, search the path, read the file. A failure at any of these steps that throws ApiError is
// logged and passed on, and nothing is kept.
std::shared_ptr<const LoadedDomain> load_domain(EngineInstance& engine, std::string_view name) {
    std::shared_ptr<const LoadedDomain> read;
    try {
        check_domain_name(name);
        // A kept domain is returned without looking at the disk, so a changed file goes unnoticed
        // for as long as the engine keeps the old one.
        if (auto kept = engine.loaded_domain(name)) return kept;
        const auto file = find_domain_file(name, engine.domain_path());
        if (!file)
            throw ApiError(invalid_argument, "domain \"" + printable(name) + "\" not found: no " +
                                                 printable(name) + ".kdom on the domain search path " +
                                                 joined_path(engine.domain_path()));
        read = LoadedDomain::read(std::string(name), *file);
        // Called only for its effect of loading the plug-in. It comes before `keep_domain`, so a
        // domain whose plug-in is missing is not kept and the next call tries again.
        if (read->calls_python()) python_plugin(engine.options());
    } catch (const ApiError& e) {
        log(log_warning, "domain " + printable(name) + " cannot be loaded: " + e.what());
        throw;
    }
    // Two threads may both have read the file by now. The first to get here has its copy kept and
    // the other receives that same one, dropping its own; comparing the pointers logs the load
    // only for the copy that was kept.
    auto kept = engine.keep_domain(std::string(name), read);
    if (kept == read) log(log_info, "loaded domain " + printable(name) + " from " + printable(read->file()));
    return kept;
}

// The facts are fetched only for a domain that calls Python, as the runner uses nothing but their
// id, and only for the hook.
size_t process_with_domain(const LoadedDomain& domain, AnalysisResult& result, const ActionHook& hook) {
    // Before the lock, which facts() takes too.
    const AnalysisFacts facts = domain.calls_python() ? result.facts() : AnalysisFacts{};
    AnalysisResult::DocumentLock lock(result);
    // Declared after the facts and the lock it refers to, so it is destroyed before them.
    HookRunner runner(domain, lock, hook, facts);
    return rules::apply_rules(domain.rules(), *lock.document(), runner);
}

}  // namespace kelvra_engine
