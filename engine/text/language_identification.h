// Which of the engine's languages a text is written in.
#pragma once

#include <string_view>
#include <vector>

#include "text/language_model.h"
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

// From this many bytes on, the detector's answer stands when it is sure of it (see
// identify_language).
constexpr size_t detector_bytes = 1024;
// Shorter text with at least this share of grams unknown to the model may be in a language
// the engine lacks: the detector is asked too.
constexpr double suspect_unknown_share = 0.08;
// The n-gram model reads at most this much of a text.
constexpr size_t model_sample_bytes = 4096;
// Fewer letters in prose words than this give no answer: too little text to tell.
constexpr size_t fewest_letters = 8;
// The model's costs are divided by this before they become a share (see identify_with_model).
constexpr double model_damping = 5.0;
// The model's answer is reliable from this share on.
constexpr int reliable_percent = 90;

// `text` is valid UTF-8 plain text. Thread-safe: neither the detector nor the model keeps
// state between calls. Throws ApiError(runtime_failure) naming the file when the n-gram
// model is needed and its file is missing or damaged.
//
// libcld2's detector looks at the text first. For text of detector_bytes or more that it is
// sure of (reliable), its answer stands: one of the engine's languages if allowed; otherwise
// the best allowed one among its top three, flagged unreliable, or none. So does its answer
// for shorter text that it is sure is in a language the engine lacks, unless that language
// is a close relative of one of ours (Galician, Catalan, Afrikaans), and as sure without the
// text's capitalised words. The rest goes to the n-gram model: its cheapest language, if allowed. Why: the comment above
// identify_language in language_identification.cpp.
LanguageGuess identify_language(std::string_view text, const LanguageSet& among = {});

// The two ways alone, for measuring them.
//
// The detector alone: its top language when that is one of ours and allowed, otherwise the
// best allowed one of its top three, flagged unreliable, or none.
LanguageGuess identify_with_detector(std::string_view text, const LanguageSet& among = {});
// The model alone: the cheapest of the engine's languages when it is allowed, else none (the
// text is in another of them); none for fewer than fewest_letters letters of prose. Its
// percent is the answer's probability among the model's languages.
LanguageGuess identify_with_model(std::string_view text, const LanguageSet& among,
                                  const LanguageModel& model);

}  // namespace kelvra_engine
