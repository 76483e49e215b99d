// The languages the engine analyses.
#include "languages.h"

#include "core/api_error.h"
#include "core/status.h"
#include "core/utf8.h"

namespace kelvra_engine {

const std::vector<Language>& supported_languages() {
    // Alphabetical: language_list() and messages rely on it. Never destroyed: threads still
    // analysing when the process exits (a Python host's daemon threads) read it during static
    // destruction.
    static const std::vector<Language>& languages = *new std::vector<Language>{
        {"dutch", "nl"},   {"english", "en"}, {"french", "fr"},
        {"german", "de", true},  {"italian", "it"}, {"spanish", "es"},
    };
    return languages;
}

const Language* find_language(std::string_view name) {
    for (const Language& language : supported_languages())
        if (language.name == name) return &language;
    return nullptr;
}

std::string language_list() {
    std::string list;
    for (const Language& language : supported_languages()) {
        if (!list.empty()) list += ',';
        list += language.name;
    }
    return list;
}

std::string checked_language(std::string_view value, std::string_view option) {
    if (value == "auto" || find_language(value) != nullptr) return std::string(value);
    throw ApiError(invalid_argument, "option \"" + std::string(option) + "\": unknown language \"" +
                                         printable(value) + "\"; the engine knows auto and " +
                                         language_list());
}

}  // namespace kelvra_engine
