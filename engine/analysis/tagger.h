// What a word form is: its parts of speech, stem and lemma, from the lexicon and the
// word's shape. Tokens with the same form and position class share one description.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "document.h"
#include "text/lexicon.h"

namespace kelvra_engine {

struct TokenType {
    uint32_t stem, head;  // in the document's strings
    std::array<Pos, 3> readings;
    uint8_t reading_count;
};

TokenType describe_token(std::string_view literal, Shape shape, bool sentence_initial,
                         const Language& language, const Lexicon& lexicon, StringPool& strings);

}  // namespace kelvra_engine
