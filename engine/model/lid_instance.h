// A language identifier over an engine, and the section results it makes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/options.h"
#include "core/registry.h"
#include "model/engine_instance.h"
#include "text/language_identification.h"
#include "text/language_sections.h"

namespace kelvra_engine {

class LidInstance : public EngineObject {
public:
    // Options: "languages", the names it may answer separated by ',' (all of the engine's
    // when absent or empty). Other keys are kept and ignored.
    LidInstance(std::shared_ptr<EngineInstance> engine, OptionMap options);

    // The name of the text's language, or "" when it is in none of the allowed languages
    // or too short to tell. Throws ApiError (invalid_argument) for text that is not UTF-8.
    std::string identify(std::string_view text) const;
    // The language of each paragraph (see identify_sections).
    std::vector<LanguageSection> sections(std::string_view text) const;

private:
    std::shared_ptr<EngineInstance> engine_;  // kept alive while the identifier lives
    OptionMap options_;
    LanguageSet among_;
};

// The sections of one text, for the caller to read as JSON:
// [{"begin":0,"end":57,"language":"german","confidence":97,"reliable":true}, ...]
// with code-point offsets; "language" is "" where none was identified, and "confidence"
// the detector's share of the section in that language, 0 to 100.
class SectionResult : public EngineObject {
public:
    explicit SectionResult(const std::vector<LanguageSection>& sections);
    const std::string& json() const { return json_; }

private:
    std::string json_;
};

}  // namespace kelvra_engine
