// Option texts.
#include "options.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "log.h"

namespace kelvra_engine {

// Turns a JSON text of options into a sorted map of strings and reads that map. Parsing is all or
// nothing: the first value that is not a string throws, and no map comes back. The other two
// functions take the finished map: one logs the keys its caller does not name, the other looks up
// one key.
OptionMap parse_options(const char* json, size_t length, std::string_view what) {
    OptionMap options;
    // Tested before the null check, so null with length 0 gives an empty map while null with
    // length 5 throws.
    if (length == 0) return options;
    if (json == nullptr)
        throw ApiError(invalid_argument, std::string(what) + ": null text with a length of " +
                                             std::to_string(length));
    nlohmann::json parsed;
    try {
        // Bounded by the length, so the text needs no terminating zero.
        parsed = nlohmann::json::parse(json, json + length);
    } catch (const nlohmann::json::exception& e) {
        throw ApiError(invalid_argument, std::string(what) + " are not valid JSON: " + e.what());
    }
    if (!parsed.is_object())
        throw ApiError(invalid_argument,
                       std::string(what) + " must be a JSON object of texts, not " +
                           parsed.type_name());
    for (auto& [key, value] : parsed.items()) {
        if (!value.is_string())
            throw ApiError(invalid_argument, std::string(what) + ": the value of \"" + key +
                                                 "\" must be a text, not " + value.type_name());
        options.emplace(key, value.get<std::string>());
    }
    return options;
}

void note_unknown_options(const OptionMap& options, std::initializer_list<std::string_view> known,
                          std::string_view what) {
    // Without a debug logger the list of names would be built for nobody.
    if (!log_enabled(log_debug)) return;
    std::string unknown;
    for (const auto& [key, value] : options) {
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        unknown += unknown.empty() ? "" : ", ";
        unknown += key;
    }
    if (!unknown.empty()) log(log_debug, std::string(what) + ": ignoring unknown options " + unknown);
}

std::string option_or(const OptionMap& options, std::string_view key, std::string_view fallback) {
    const auto found = options.find(key);
    // An option present with an empty text returns that empty text, not the fallback.
    return found == options.end() ? std::string(fallback) : found->second;
}

}  // namespace kelvra_engine
