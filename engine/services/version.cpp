// Version texts.
#include "version.h"

namespace kelvra_engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digits only, and no leading zero unless the number is 0 itself.
bool is_number(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!is_digit(c)) return false;
    return text.size() == 1 || text.front() != '0';
}

bool is_pre_release_identifier(std::string_view text) {
    if (text.empty()) return false;
    bool numeric = true;
    for (const char c : text) {
        if (!is_identifier_char(c)) return false;
        numeric = numeric && is_digit(c);
    }
    return !numeric || is_number(text);
}

// Splits off the part before the next `separator`; the rest loses the separator.
std::string_view take(std::string_view& rest, char separator) {
    const size_t at = rest.find(separator);
    const std::string_view part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return part;
}

}  // namespace

bool is_valid_version(std::string_view text) {
    const size_t dash = text.find('-');
    std::string_view core = text.substr(0, dash);
    for (int i = 0; i < 3; ++i) {
        const bool last = i == 2;
        if (!last && core.find('.') == std::string_view::npos) return false;
        if (!is_number(last ? core : take(core, '.'))) return false;
    }
    if (dash == std::string_view::npos) return true;
    std::string_view pre_release = text.substr(dash + 1);
    if (pre_release.empty()) return false;
    // "1.0.0-a." ends in an empty identifier, which the loop below would not reach.
    if (pre_release.back() == '.') return false;
    while (!pre_release.empty())
        if (!is_pre_release_identifier(take(pre_release, '.'))) return false;
    return true;
}

}  // namespace kelvra_engine
