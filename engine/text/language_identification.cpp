// Language identification through the statistical detector of libcld2.
#include "language_identification.h"

#include <algorithm>
#include <climits>
#include <cstdio>  // compact_lang_det.h uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "utf8.h"

namespace kelvra_engine {
namespace {

const Language* supported(CLD2::Language detected, const LanguageSet& among) {
    if (detected == CLD2::UNKNOWN_LANGUAGE) return nullptr;
    const std::string_view code = CLD2::LanguageCode(detected);
    for (const Language& language : supported_languages())
        if (language.iso_code == code)
            return among.empty() || std::find(among.begin(), among.end(), &language) != among.end()
                       ? &language
                       : nullptr;
    return nullptr;
}

}  // namespace

LanguageGuess identify_language(std::string_view text, const LanguageSet& among) {
    // The detector takes an int length: longer text is judged by a prefix.
    text = utf8_prefix(text, INT_MAX);
    const CLD2::CLDHints no_hints = {nullptr, nullptr, CLD2::UNKNOWN_ENCODING,
                                     CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3];
    int percent3[3];
    double scores3[3];
    int text_bytes = 0;
    bool reliable = false;
    // Not the *CheckUTF8 call: it gives up on any control character or noncharacter, which
    // valid UTF-8 from a caller may hold. No flags: short text yields no answer, not a guess.
    const CLD2::Language top = CLD2::ExtDetectLanguageSummary(
        text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, &no_hints,
        /*flags=*/0, top3, percent3, scores3, /*resultchunkvector=*/nullptr, &text_bytes,
        &reliable);
    // The detector's answer need not be the first of its top three: it may prefer a language
    // with a smaller share but a clearer score.
    if (const Language* language = supported(top, among)) {
        int percent = 0;
        for (int i = 0; i < 3; ++i)
            if (top3[i] == top) percent = percent3[i];
        return {language, percent, reliable};
    }
    for (int i = 0; i < 3; ++i)
        if (const Language* language = supported(top3[i], among))
            return {language, percent3[i], false};
    return {nullptr, 0, false};
}

}  // namespace kelvra_engine
