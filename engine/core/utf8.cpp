// UTF-8 as the engine reads it.
#include "utf8.h"

#include <cstdint>
#include <cstdio>

namespace kelvra_engine {

// Decodes UTF-8 strictly at one place and builds the scanning and quoting on it. This function
// judges the sequence at the front of a text; the validity scan and the escaping step through a
// text by its answer, with 0 meaning that the first byte starts nothing valid. Cutting and
// counting look only at continuation bytes (10xxxxxx), so they rely on text that is already valid.
size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; minimum = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; minimum = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; minimum = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the text.
    if (text.size() < length) return 0;
    // The shift keeps the payload bits of the lead byte. E2 82 AC: 0xE2 & 0x0F is 2, then 0x82,
    // then 0x20AC, which is at least 0x800, so the length is 3.
    uint32_t code_point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF) return 0;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    return length;
}

size_t first_invalid_utf8(std::string_view text) {
    size_t offset = 0;
    while (offset < text.size()) {
        // ASCII runs are the common case: skip them a byte at a time without decoding.
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const size_t length = utf8_sequence_length(text.substr(offset));
        if (length == 0) return offset;
        offset += length;
    }
    return std::string_view::npos;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // With "aé" and a limit of 2, the byte at 2 continues the é, so the cut moves back to 1.
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

size_t count_code_points(std::string_view text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = utf8_sequence_length(text);
        if (length == 0 || text[0] == '\0') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[0]));
            out += escaped;
            // Only one byte is dropped, so a valid character right after a bad byte is still
            // recognised.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace kelvra_engine
