// One engine: its options, its languages and search paths, and the domains it has loaded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/options.h"
#include "core/registry.h"

namespace kelvra_engine {

class LoadedDomain;  // a compiled rule set, shared by the domain objects loaded from it

class EngineInstance : public EngineObject {
public:
    explicit EngineInstance(OptionMap options);

    // "language", "version", "languages", "domain_path", or any option the engine was given.
    std::string property(std::string_view key) const;
    std::string info() const;                 // a JSON object
    std::string languages() const;            // "dutch,english,..."
    bool purge_domains(std::string_view what);  // "", "*" or a comma-separated list of names
    bool release_domain(std::string_view name);
    // The loaded domain of that name that this engine's domain objects share, or null.
    std::shared_ptr<const LoadedDomain> loaded_domain(std::string_view name) const;
    // Keeps `domain` under `name` unless another thread kept one first; returns the one kept.
    std::shared_ptr<const LoadedDomain> keep_domain(std::string name,
                                                    std::shared_ptr<const LoadedDomain> domain);

    const OptionMap& options() const { return options_; }
    const std::string& language() const { return language_; }  // "auto" or a language name
    const std::vector<std::string>& domain_path() const { return domain_path_; }
    // The folder of "<language>.tsv" lexicons: the "lexicon_folder" option, else the bundled one.
    const std::string& lexicon_folder() const { return lexicon_folder_; }
    // The folder of "<language>.bin" tagger models: the "model_folder" option, else the bundled one.
    const std::string& model_folder() const { return model_folder_; }
    // The most each thread keeps of the word forms of one language across documents: the
    // "form_cache_megabytes" option (0: none), else 32 MB.
    size_t form_cache_bytes() const { return form_cache_bytes_; }

private:
    std::vector<std::string> loaded_domain_names() const;

    OptionMap options_;
    std::string language_;
    std::vector<std::string> domain_path_;
    std::string lexicon_folder_;
    std::string model_folder_;
    size_t form_cache_bytes_;

    mutable std::mutex domains_mutex_;
    std::map<std::string, std::shared_ptr<const LoadedDomain>, std::less<>> domains_;
};

}  // namespace kelvra_engine
