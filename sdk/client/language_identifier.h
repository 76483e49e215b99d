// The client's owners of a language identifier and of its per-section answer.
#pragma once

#include <string>

#include "engine.h"
#include "handle.h"
#include "options.h"

namespace kelvra::language_identifier {

class LanguageIdentifier : public common::Object {
public:
    LanguageIdentifier(const engine::Engine& engine, common::Options options);
    // Shares the identifier but neither its engine nor its options: the copy holds a new
    // engine built from no options, and empty options.
    LanguageIdentifier(const LanguageIdentifier& other);
    // Takes all three over, the engine and options included.
    LanguageIdentifier(LanguageIdentifier&& other) = default;

    const common::Options& options() const { return options_; }

    // The language name, at most 100 bytes.
    std::string language_identification(const std::string& text) const;
    // A JSON document of the text's sections and their languages.
    std::string language_identification_section(const std::string& text) const;

private:
    engine::Engine engine_;
    common::Options options_;
};

// A section answer of the library, held only while its JSON is read.
class LanguageIdentifierResults : public common::Object {
public:
    explicit LanguageIdentifierResults(void* section) : Object(section) {}
};

}  // namespace kelvra::language_identifier
