// Lists written as text ("a, b,c") and the blanks around their items: the one way the
// engine's list options and filter texts are split.
#pragma once

#include <string_view>
#include <vector>

namespace kelvra_engine {

// The blanks that surround list items and pipeline words: ASCII white space.
inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The items between separators, blanks around them dropped; empty items are left out.
inline std::vector<std::string_view> split_list(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    for (;;) {
        const size_t at = text.find(separator);
        if (const std::string_view item = trim_blanks(text.substr(0, at)); !item.empty())
            items.push_back(item);
        if (at == std::string_view::npos) return items;
        text.remove_prefix(at + 1);
    }
}

}  // namespace kelvra_engine
