// Option maps and the texts the client hands to the engine.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvra::common {

// Ordered by key, compared byte-wise.
using Options = std::map<std::string, std::string>;

// The compact JSON object of the options, in key order, every value a string. Text that
// is not valid UTF-8 is refused with the JSON library's type error.
std::string options_to_json(const Options& options);

// The names in set order separated by ","; "" for no names.
std::string join_with_commas(const std::set<std::string>& names);

// The pieces between commas, untrimmed, without the empty ones.
std::vector<std::string> split_on_commas(const std::string& text);

}  // namespace kelvra::common
