// UTF-8 as the engine reads it: validation, counting and quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra_engine {

// Length of the valid UTF-8 sequence that starts `text`, or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t utf8_sequence_length(std::string_view text);

// The byte offset of the first invalid sequence, or npos when all of `text` is valid.
size_t first_invalid_utf8(std::string_view text);

// The longest prefix of at most `max_bytes` that does not split a character.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Code points in valid UTF-8 text.
size_t count_code_points(std::string_view text);

// The text with every byte that is not valid UTF-8, and every NUL, written as \xNN: for
// quoting input in messages that readers take as NUL-terminated text.
std::string printable(std::string_view text);

}  // namespace kelvra_engine
