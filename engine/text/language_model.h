// The character n-gram language model that identifies short text, trained on the treebanks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/languages.h"

namespace kelvra_engine {

// One language's total for a text: the lower the cost, the likelier the language.
struct LanguageCost {
    const Language* language;
    uint32_t cost;  // in the model's cost units (LanguageModel::units_per_nat per nat)
};

struct LanguageScores {
    std::vector<LanguageCost> costs;  // one per language of the model, cheapest first
    size_t letters = 0;               // letters of the prose words that were scored
    size_t grams = 0;                 // grams looked up
    size_t unknown = 0;               // of them, those the model does not know
};

// Naive Bayes over character 1- to 5-grams of lower-cased words, with quantised per-gram
// costs in a hashed table (the file format is described in language_model.cpp and in
// tools/training/train_language_identifier.py, which writes it). Immutable once loaded:
// any number of threads may score with one model.
class LanguageModel {
public:
    // Reads and checks a model file; a missing, unreadable or damaged file throws
    // ApiError(runtime_failure) with a message that names the file.
    static LanguageModel load(const std::string& path);

    // model_folder() + "/language_identification.bin", loaded on first use, once per process
    // and shared by all threads. When loading fails, this call throws the loader's error (and
    // the next call tries again).
    static const LanguageModel& installed();

    // Scores the prose words of `text` (valid UTF-8; only its first `max_bytes`, not cutting
    // a character) for the model's languages. Tokens with a digit or a path character
    // (/, _, @, = and the like) are not prose and count for nothing; capitalised words count
    // less (capitalised_weight).
    LanguageScores score(std::string_view text, size_t max_bytes = SIZE_MAX) const;

    int units_per_nat() const { return units_per_nat_; }
    const std::vector<const Language*>& languages() const { return languages_; }

    static constexpr size_t max_languages = 16;  // in a model file
    // The grams of a capitalised word (its first letter upper case) count this much
    // (numerator, denominator): in short text, names of people and places from other
    // languages are what most often leads the model astray. Half did best on 50-character
    // pieces of the training text (each fifth scored by a model of the other four), where
    // less weight did better still but lost on the manual pages' prose.
    static constexpr std::pair<uint32_t, uint32_t> capitalised_weight{1, 2};

private:
    LanguageModel() = default;
    using LookUp = void (*)(const LanguageModel&, const std::vector<uint64_t>&, uint32_t*, size_t&);
    template <size_t N>
    static void look_up_all(const LanguageModel& model, const std::vector<uint64_t>& hashes,
                            uint32_t* totals, size_t& unknown);
    template <size_t... N>
    static constexpr std::array<LookUp, sizeof...(N)> look_ups(std::index_sequence<N...>);
    static const std::array<LookUp, max_languages + 1> look_up;  // by the number of languages

    std::vector<const Language*> languages_;
    int max_order_ = 0;
    int units_per_nat_ = 1;
    uint64_t slot_mask_ = 0;
    size_t entry_bytes_ = 0;
    std::vector<uint8_t> slots_;  // (slot_mask_ + 1) entries of entry_bytes_
};

}  // namespace kelvra_engine
