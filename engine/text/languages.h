// The languages the engine analyses, by their lower-case English names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra_engine {

struct Language {
    std::string_view name;      // "english": in options, results and identification
    std::string_view iso_code;  // "en"
    bool capitalises_nouns = false;  // a capital then says "noun" rather than "name"
};

const std::vector<Language>& supported_languages();

// The language of that name, or null.
const Language* find_language(std::string_view name);

// Accepts "auto" or a supported name; throws ApiError naming the option otherwise.
std::string checked_language(std::string_view value, std::string_view option);

// "dutch,english,...": the names in alphabetical order.
std::string language_list();

}  // namespace kelvra_engine
