// Writing a status record.
#include "status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace kelvra_engine {
namespace {

// Length of the valid UTF-8 sequence at text[0], or 0 when it is not one.
size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; minimum = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; minimum = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; minimum = 0x10000; }
    else return 0;
    if (text.size() < length) return 0;
    uint32_t code_point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF) return 0;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = utf8_sequence_length(text);
        if (length == 0) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[0]));
            out += escaped;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

void write_status(ApiStatus* status, int32_t code, std::string_view message) noexcept {
    if (status == nullptr) return;
    status->code = code;
    try {
        std::string text = printable(message);
        size_t cut = std::min(text.size(), sizeof status->message - 1);
        // Step back over continuation bytes so that the cut never splits a character.
        if (cut < text.size())
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        std::memcpy(status->message, text.data(), cut);
        status->message[cut] = '\0';
    } catch (...) {
        std::strcpy(status->message, "out of memory while reporting a failure");
    }
}

}  // namespace kelvra_engine
