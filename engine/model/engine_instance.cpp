// One engine.
#include "engine_instance.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "core/api_error.h"
#include "core/engine_version.h"
#include "core/library_folder.h"
#include "core/log.h"
#include "core/status.h"
#include "core/utf8.h"
#include "services/domain_files.h"
#include "text/languages.h"

namespace kelvra_engine {
namespace {

// Holds an engine's settings and the set of domains loaded under it. The constructor resolves
// options into members once, and property and info report those resolved values. The domain set is
// shared between threads: each method that touches it takes domains_mutex_ and hands out shared
// pointers, so a domain taken out of the set lives on for whoever still holds it. A loader is
// expected to look a name up with loaded_domain and, if that gives null, offer its own copy to
// keep_domain.
std::string join(const std::vector<std::string>& items, char separator) {
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) joined += separator;
        joined += item;
    }
    return joined;
}

size_t megabytes_option(const OptionMap& options, std::string_view key, size_t fallback) {
    const auto found = options.find(std::string(key));
    // The fallback is in megabytes too: 32 becomes 33554432 bytes.
    if (found == options.end()) return fallback * 1024 * 1024;
    const std::string& text = found->second;
    size_t megabytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), megabytes);
    // from_chars stops at the first character that is no digit, so "64MB" parses as 64 but fails
    // the end test. The upper bound also keeps the multiplication below within a 64-bit size.
    if (error != std::errc() || end != text.data() + text.size() || megabytes > 1024 * 1024)
    {
        std::string message = "the engine option \"";
        message.append(key).append("\" is a whole number of megabytes up to 1048576, not \"");
        message.append(printable(text)).append("\"");
        throw ApiError(invalid_argument, message);
    }
    return megabytes * 1024 * 1024;
}

}  // namespace

// options_ must be initialised first: the other members read it, not the parameter that was moved
// from.
EngineInstance::EngineInstance(OptionMap options)
    : options_(std::move(options)),
      language_(checked_language(option_or(options_, "language", "auto"), "language")),
      domain_path_(domain_search_path(option_or(options_, "domain_path", ""))),
      lexicon_folder_(option_or(options_, "lexicon_folder", library_folder() + "/lexicons")),
      model_folder_(option_or(options_, "model_folder", kelvra_engine::model_folder())),
      form_cache_bytes_(megabytes_option(options_, "form_cache_megabytes", 32)) {
    note_unknown_options(options_,
                         {"language", "rarediroda", "domain_path", "lexicon_folder", "model_folder", "form_cache_megabytes",
                          "plugin_path", "python_library"},
                         "engine options");
}

// Resolved members are asked before the raw options, so "form_cache_megabytes" answers "32" even
// when it was never given. A known option without such a member, for example "plugin_path", throws
// unless it was passed in.
std::string EngineInstance::property(std::string_view key) const {
    if (key == "language") return language_;
    if (key == "version") return std::string(engine_version);
    if (key == "languages") return languages();
    if (key == "domain_path") return join(domain_path_, ':');
    if (key == "lexicon_folder") return lexicon_folder_;
    if (key == "model_folder") return model_folder_;
    if (key == "form_cache_megabytes") return std::to_string(form_cache_bytes_ / (1024 * 1024));
    if (const auto found = options_.find(key); found != options_.end()) return found->second;
    throw ApiError(invalid_argument, "unknown engine property \"" + printable(key) +
                                         "\"; the engine answers language, version, languages, "
                                         "domain_path and the options it was built with");
}

std::string EngineInstance::languages() const { return language_list(); }

std::vector<std::string> EngineInstance::loaded_domain_names() const {
    std::lock_guard lock(domains_mutex_);
    std::vector<std::string> names;
    for (const auto& [name, domain] : domains_) names.push_back(name);
    return names;
}

std::string EngineInstance::info() const {
    nlohmann::json languages = nlohmann::json::array();
    for (const Language& language : supported_languages()) languages.push_back(language.name);
    // The replace handler matters because options may hold bytes that are not UTF-8, on which dump
    // would otherwise throw.
    return nlohmann::json{{"name", "kelvra"},
                          {"version", engine_version},
                          {"language", language_},
                          {"languages", std::move(languages)},
                          {"domain_path", domain_path_},
                          {"domains", loaded_domain_names()},
                          {"options", options_}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool EngineInstance::purge_domains(std::string_view what) {
    if (log_enabled(log_debug)) log(log_debug, "purging domains \"" + printable(what) + "\"");
    std::vector<std::shared_ptr<const LoadedDomain>> purged;  // freed after the lock is let go
    {
        std::lock_guard lock(domains_mutex_);
        const bool all = what.empty() || what == "*";
        for (auto it = domains_.begin(); it != domains_.end();) {
            bool named = all;
            // Walks the comma-separated list: "people,places" is compared as "people", then as
            // "places", then the empty rest ends the loop. Names must match exactly; a space after
            // the comma is not skipped.
            for (std::string_view rest = what; !named && !rest.empty();) {
                const size_t comma = rest.find(',');
                named = rest.substr(0, comma) == it->first;
                rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
            }
            // Only what no domain object uses any longer is purged.
            if (named && it->second.use_count() == 1) {
                purged.push_back(std::move(it->second));
                it = domains_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!purged.empty()) log(log_info, "purged " + std::to_string(purged.size()) + " domain(s)");
    // Also false when the named domains exist but are all in use.
    return !purged.empty();
}

std::shared_ptr<const LoadedDomain> EngineInstance::loaded_domain(std::string_view name) const {
    std::lock_guard lock(domains_mutex_);
    const auto found = domains_.find(name);
    return found == domains_.end() ? nullptr : found->second;
}

std::shared_ptr<const LoadedDomain> EngineInstance::keep_domain(
    std::string name, std::shared_ptr<const LoadedDomain> domain) {
    std::lock_guard lock(domains_mutex_);
    // The first domain stored under a name wins. If two threads load the same one, the second gets
    // the first's pointer back, so callers must go on with the returned domain and not their own.
    return domains_.try_emplace(std::move(name), std::move(domain)).first->second;
}

// Unlike purge_domains this takes the domain out even while it is in use; its users keep their
// copy, and the next loaded_domain for the name gives null.
bool EngineInstance::release_domain(std::string_view name) {
    // Declared outside the locked block, so that a last reference is freed after the lock is let
    // go.
    std::shared_ptr<const LoadedDomain> released;
    {
        std::lock_guard lock(domains_mutex_);
        const auto found = domains_.find(name);
        if (found == domains_.end()) return false;
        released = std::move(found->second);
        domains_.erase(found);
    }
    log(log_info, "released domain " + std::string(name));
    return true;
}

}  // namespace kelvra_engine
