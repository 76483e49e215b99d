// Snowball stems of lower-case words.
#pragma once

#include <string>
#include <string_view>

#include "languages.h"

namespace kelvra_engine {

// Thread-safe: each thread has its own stemmer per language.
std::string stem(const Language& language, std::string_view lower_word);

}  // namespace kelvra_engine
