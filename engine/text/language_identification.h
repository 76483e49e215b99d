// Which of the engine's languages a text is written in.
#pragma once

#include <string_view>
#include <vector>

#include "text/languages.h"

namespace kelvra_engine {

struct LanguageGuess {
    const Language* language;  // one of supported_languages(), or null when the text is in none
                               // of them or too short to tell
    int percent;               // share of the text in that language, 0 to 100
    bool reliable;             // the detector's own verdict, for its top language only
};

// Languages an identification may answer; empty allows all of supported_languages().
using LanguageSet = std::vector<const Language*>;

// `text` is valid UTF-8 plain text. Thread-safe: the detector keeps no state between calls.
// When the detector's top language is not one of ours (or not among those allowed), the
// best allowed one among its top three is taken, flagged unreliable.
LanguageGuess identify_language(std::string_view text, const LanguageSet& among = {});

}  // namespace kelvra_engine
