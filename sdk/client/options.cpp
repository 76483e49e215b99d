// Option maps and comma lists.
#include "options.h"

#include <nlohmann/json.hpp>

namespace kelvra::common {

// Converts between option maps or name sets and the flat texts the engine takes.
std::string options_to_json(const Options& options) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : options) object[key] = value;
    return object.dump();
}

std::string join_with_commas(const std::set<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        // Testing the joined text, not the position, means an empty name sorted first adds no
        // leading comma.
        if (!joined.empty()) joined += ',';
        joined += name;
    }
    return joined;
}

std::vector<std::string> split_on_commas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // For "a,,b" start goes 0, 2, 3, 5: "a" is kept, the empty piece skipped, "b" kept, and 5
    // exceeds the size 4.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

}  // namespace kelvra::common
