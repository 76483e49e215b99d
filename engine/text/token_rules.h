// Tokens as each language writes them: the word-boundary rules' segments joined where a
// language keeps one token ("Dr.", "e-mail", "8:00", "...", web addresses) and split where
// it writes two words as one ("l'homme" is "l'" and "homme").
#pragma once

#include <string_view>
#include <vector>

#include "languages.h"
#include "segmenter.h"

namespace kelvra_engine {

// `segments` are the boundary rules' tokens of `text`, in order, none over white space;
// `tokens` receives the language's tokens, which keep those properties.
void apply_token_rules(std::string_view text, const Language& language,
                       const std::vector<TokenSpan>& segments, std::vector<TokenSpan>& tokens);

// Whether a sentence rarely ends after this token of the language: an abbreviation such as
// "Dr.", an initial ("J."), a German ordinal ("13.").
bool keeps_sentence_open(std::string_view token, const Language& language);

// Whether the language writes this word small inside a sentence and often starts one with
// it: a pronoun, an article, a preposition or conjunction (French "il", "les", "l'"); any
// case. Words written with a capital inside a sentence too (English "I") are none.
bool opens_sentence(std::string_view word, const Language& language);

// Whether `words` (single spaces between them) are how a letter of the language is signed
// off: "Best regards", "Mit freundlichen Grüßen"; any case.
bool signs_off(std::string_view words, const Language& language);

}  // namespace kelvra_engine
