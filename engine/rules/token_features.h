// What token tests ask of a token beyond its literal: its flags (`[digit]`, `[title]`,
// `[like_email]`, ...) and its shape (`[shape: "Xxxx"]`). Worked out from the literal alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/segmenter.h"

namespace kelvra_engine::rules {

// The token's flags, as bits by their index in token_flags: all those of its characters,
// and of the "looks like" ones, which take regular expressions, those in `wanted`.
uint32_t token_flags_of(std::string_view literal, Shape shape, uint32_t wanted);

// The "looks like" flags.
uint32_t looks_like_flags();

// Upper-case letters as "X", lower-case ones as "x", digits as "d", anything else as itself;
// a run of more than four of the same becomes four: "Xxxx" for "Apple", "dd.dd" for "12.50".
std::string token_shape(std::string_view literal);

}  // namespace kelvra_engine::rules
