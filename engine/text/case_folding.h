// Lower-casing words for lexicon look-ups and stemming.
#pragma once

#include <string>
#include <string_view>

namespace kelvra_engine {

// The lower-case form of valid UTF-8 text; ASCII without a detour through UTF-16.
std::string to_lower(std::string_view word);

// The word with its first character in upper case.
std::string capitalise_first(std::string_view word);

// Whether the word's first letter is upper case, and whether all its letters are.
bool starts_upper(std::string_view word);
bool all_upper(std::string_view word);

}  // namespace kelvra_engine
