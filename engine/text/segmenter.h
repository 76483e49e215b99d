// Sentences and tokens of a text, by the language's boundary rules.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "languages.h"

namespace kelvra_engine {

enum class Shape : uint8_t { word, number, punctuation, symbol };

struct TokenSpan {
    uint32_t byte_begin;
    uint32_t byte_end;
    Shape shape;
};

struct SentenceSpan {
    uint32_t first_token;
    uint32_t token_count;
};

struct Segmentation {
    std::vector<TokenSpan> tokens;        // in text order; white space and controls are no tokens
    std::vector<SentenceSpan> sentences;  // each with at least one token
};

// `text` is valid UTF-8 of less than 2 GiB. Thread-safe: each thread has its own iterators.
Segmentation segment(std::string_view text, const Language& language);

}  // namespace kelvra_engine
