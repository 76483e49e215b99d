// A language's lexicon: the readings (part of speech and lemma) of known word forms,
// and suffix rules for the words it does not know. Loaded from "<language>.tsv".
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "part_of_speech.h"

namespace kelvra_engine {

struct Reading {
    Pos pos;
    std::string lemma;  // empty when the lemma is the form itself
};

class Lexicon {
public:
    // The lexicon in `file`, read once per process and shared. Throws ApiError when the
    // file cannot be read, naming the file and line of a malformed entry.
    static std::shared_ptr<const Lexicon> load(const std::string& file);

    // The readings of a lower-case form, most likely first; empty when unknown.
    std::span<const Reading> lookup(std::string_view lower) const;
    // The part of speech of the longest suffix rule that fits an unknown lower-case word.
    std::optional<Pos> suffix_pos(std::string_view lower) const;
    const std::string& file() const { return file_; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    std::string file_;
    std::unordered_map<std::string, std::vector<Reading>, Hash, std::equal_to<>> forms_;
    std::vector<std::pair<std::string, Pos>> suffixes_;  // longest first
};

}  // namespace kelvra_engine
