// Option texts: a JSON object of texts, as the SDK hands them over.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace kelvra_engine {

using OptionMap = std::map<std::string, std::string, std::less<>>;

// Parses `length` bytes of JSON; null with length 0 is the empty object. `what` names the
// options in messages ("engine options"). Throws ApiError (invalid_argument) for text
// that is not a JSON object of texts.
OptionMap parse_options(const char* json, size_t length, std::string_view what);

// Logs, at debug level, the keys that none of `known` names: they are kept and ignored.
void note_unknown_options(const OptionMap& options, std::initializer_list<std::string_view> known,
                          std::string_view what);

// The option's value, or `fallback` when it is absent.
std::string option_or(const OptionMap& options, std::string_view key, std::string_view fallback);

}  // namespace kelvra_engine
