// Language identification: the statistical detector of libcld2 for long text it is sure of,
// our character n-gram model (language_model.h) for the rest.
#include "language_identification.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>  // compact_lang_det.h uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

#include "core/utf8.h"
#include "language_model.h"

namespace kelvra_engine {
namespace {

bool allowed(const Language* language, const LanguageSet& among) {
    return language != nullptr &&
           (among.empty() || std::find(among.begin(), among.end(), language) != among.end());
}

const Language* engine_language(CLD2::Language detected) {
    if (detected == CLD2::UNKNOWN_LANGUAGE) return nullptr;
    const std::string_view code = CLD2::LanguageCode(detected);
    for (const Language& language : supported_languages())
        if (language.iso_code == code) return &language;
    return nullptr;
}

// Languages the engine lacks that the detector names, "reliably", for short technical text in
// one of ours (in the benchmark: of 300 Spanish pieces of about 50 characters, 13 taken for
// Galician and one for Catalan, and 2 of about 200 for Galician; two Dutch ones of about 50
// for Afrikaans). Portuguese is not among them,
// although the detector named it for two Spanish pieces: Portuguese text is common, and
// calling it Spanish would be worse than those two misses.
bool close_relative(CLD2::Language detected) {
    return detected == CLD2::GALICIAN || detected == CLD2::CATALAN || detected == CLD2::AFRIKAANS;
}

struct Detection {
    CLD2::Language top;
    CLD2::Language top3[3];
    int percent3[3];
    bool reliable;
};

Detection detect(std::string_view text) {
    const CLD2::CLDHints no_hints = {nullptr, nullptr, CLD2::UNKNOWN_ENCODING,
                                     CLD2::UNKNOWN_LANGUAGE};
    Detection found{};
    double scores3[3];
    int text_bytes = 0;
    // Not the *CheckUTF8 call: it gives up on any control character or noncharacter, which
    // valid UTF-8 from a caller may hold. No flags: short text yields no answer, not a guess.
    found.top = CLD2::ExtDetectLanguageSummary(
        text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, &no_hints,
        /*flags=*/0, found.top3, found.percent3, scores3, /*resultchunkvector=*/nullptr,
        &text_bytes, &found.reliable);
    return found;
}

// The detector's answer need not be the first of its top three: it may prefer a language
// with a smaller share but a clearer score. When it is not one of ours, or not allowed, the
// best allowed one of its top three is taken, flagged unreliable.
LanguageGuess detector_answer(const Detection& found, const LanguageSet& among) {
    if (const Language* language = engine_language(found.top); allowed(language, among)) {
        int percent = 0;
        for (int i = 0; i < 3; ++i)
            if (found.top3[i] == found.top) percent = found.percent3[i];
        return {language, percent, found.reliable};
    }
    for (int i = 0; i < 3; ++i)
        if (const Language* language = engine_language(found.top3[i]); allowed(language, among))
            return {language, found.percent3[i], false};
    return {nullptr, 0, false};
}

// The detector is sure that the text is in a language the engine lacks, and not in a close
// relative of one of ours.
bool sure_of_another(const Detection& found) {
    return found.reliable && engine_language(found.top) == nullptr && !close_relative(found.top);
}

// The text without its capitalised words (whose first letter is upper case), joined by
// spaces. Names of people and places are what leads the detector to name, "reliably", a
// language the engine lacks for short text in one of ours ("le hameau de Colacu, commune
// de Fundu Moldovei" taken for Romanian); without them it is rarely so sure. Both must
// agree, as German text keeps little when its nouns go.
std::string without_capitalised_words(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    const auto is_blank = [](uint8_t byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); };
    for (int32_t at = 0; at < length;) {
        if (is_blank(bytes[at])) {
            ++at;
            continue;
        }
        const int32_t begin = at;
        while (at < length && !is_blank(bytes[at])) ++at;
        bool capitalised = false;
        for (int32_t i = begin; i < at;) {
            UChar32 c;
            U8_NEXT(bytes, i, at, c);
            if (c >= 0 && u_isalpha(c)) {
                capitalised = u_isupper(c) != 0;
                break;
            }
        }
        if (capitalised) continue;
        if (!kept.empty()) kept += ' ';
        kept.append(text.substr(static_cast<size_t>(begin), static_cast<size_t>(at - begin)));
    }
    return kept;
}

}  // namespace

LanguageGuess identify_with_detector(std::string_view text, const LanguageSet& among) {
    // The detector takes an int length: longer text is judged by a prefix.
    return detector_answer(detect(utf8_prefix(text, INT_MAX)), among);
}

namespace {

// The model's answer from its scores of a text.
LanguageGuess model_answer(const LanguageScores& scores, const LanguageSet& among,
                           const LanguageModel& model) {
    if (scores.letters < fewest_letters || scores.costs.empty()) return {nullptr, 0, false};
    // The best of the engine's languages must be allowed: a text in another of them is in
    // none of those allowed, as the detector has it.
    const LanguageCost& best = scores.costs.front();
    if (!allowed(best.language, among)) return {nullptr, 0, false};
    // Every character takes part in up to five grams, so the grams' costs are far from
    // independent; damped by the highest order, they give a probability that means something.
    const double units = static_cast<double>(model.units_per_nat()) * model_damping;
    double total = 0;
    for (const LanguageCost& other : scores.costs)
        total += std::exp(-static_cast<double>(other.cost - best.cost) / units);
    const int percent = static_cast<int>(std::lround(100.0 / total));
    return {best.language, std::max(percent, 1), percent >= reliable_percent};
}

}  // namespace

LanguageGuess identify_with_model(std::string_view text, const LanguageSet& among,
                                  const LanguageModel& model) {
    return model_answer(model.score(text, model_sample_bytes), among, model);
}

// The decision, from the benchmark (bench/language_identification_accuracy.py, manual-page
// prose; docs/engine.md, "Language identification"):
// * On about 50 and 200 characters the model is right more often than the detector, which
//   has no answer for a tenth of 50-character samples and is misled by the English names and
//   paths in short pieces of translated text; so text shorter than detector_bytes goes to the
//   model.
// * On whole documents both are right, and the detector is faster: text of detector_bytes or
//   more keeps the detector's answer when the detector is sure of it.
// * The detector also knows the languages the engine lacks. When it is sure that a shorter
//   text is in one of them, that stands too (no answer, or an allowed language among its
//   top three), unless that language is a close relative of one of ours: on short technical
//   text it takes Spanish for Galician or Catalan, and Dutch for Afrikaans, often and
//   "reliably" (see close_relative). Short text it names so goes to the model, which then
//   names the engine's language it resembles. It must be as sure of the text without its
//   capitalised words: foreign names in short French or Spanish text made it name Romanian
//   or Estonian (see without_capitalised_words).
LanguageGuess identify_language(std::string_view text, const LanguageSet& among) {
    text = utf8_prefix(text, INT_MAX);
    if (text.size() >= detector_bytes) {
        const Detection found = detect(text);
        if (found.reliable) return detector_answer(found, among);
    }
    const LanguageModel& model = LanguageModel::installed();
    const LanguageScores scores = model.score(text, model_sample_bytes);
    if (text.size() < detector_bytes && scores.grams > 0 &&
        static_cast<double>(scores.unknown) >= suspect_unknown_share * static_cast<double>(scores.grams)) {
        const Detection found = detect(text);
        if (sure_of_another(found) && sure_of_another(detect(without_capitalised_words(text))))
            return detector_answer(found, among);
    }
    return model_answer(scores, among, model);
}

}  // namespace kelvra_engine
