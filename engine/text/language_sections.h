// The language of each paragraph of a text: paragraphs are separated by blank lines, and
// those too short to tell are read together with the next.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "text/language_identification.h"

namespace kelvra_engine {

struct LanguageSection {
    size_t begin, end;  // code points, end exclusive
    LanguageGuess guess;
};

// Paragraphs shorter than this, in characters, join the next one (the last one joins the
// one before): the detector needs some text to tell. Chosen with the benchmark
// bench/language_sections_accuracy.py.
inline constexpr size_t shortest_section = 20;

// `text` is valid UTF-8. A paragraph is a run of lines that are not blank (blank: only
// ASCII white space), from its first character that is not white space to its last one.
// Sections cover one paragraph, or several short ones with the blank lines between them;
// they come in text order and do not overlap. Text without any paragraph has no sections.
// `shortest` replaces shortest_section, for measuring others.
std::vector<LanguageSection> identify_sections(std::string_view text,
                                               const LanguageSet& among = {},
                                               size_t shortest = shortest_section);

}  // namespace kelvra_engine
