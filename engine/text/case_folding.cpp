// Lower-casing words.
#include "case_folding.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kelvra_engine {
namespace {

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so a byte test suffices; empty text
// counts as ASCII.
bool is_ascii(std::string_view word) {
    for (const char c : word)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string to_lower(std::string_view word) {
    if (is_ascii(word)) {
        std::string lower(word);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return lower;
    }
    std::string lower;
    // The root locale keeps language-specific rules out: "I" becomes "i", never the Turkish
    // dotless letter.
    icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

std::string capitalise_first(std::string_view word) {
    int32_t offset = 0;
    UChar32 first;
    // Moves offset past the whole character: for "élan" it becomes 2, leaving "lan" to append
    // unchanged.
    U8_NEXT(word.data(), offset, static_cast<int32_t>(word.size()), first);
    if (first < 0) return std::string(word);
    std::string out;
    // This maps one code point to one, so "ß" stays "ß" rather than becoming "SS".
    icu::UnicodeString(u_toupper(first)).toUTF8String(out);
    out.append(word.substr(static_cast<size_t>(offset)));
    return out;
}

bool starts_upper(std::string_view word) {
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(word.data(), offset, static_cast<int32_t>(word.size()), c);
    return c >= 0 && u_isupper(c);
}

bool all_upper(std::string_view word) {
    bool letters = false;
    for (int32_t offset = 0; offset < static_cast<int32_t>(word.size());) {
        UChar32 c;
        U8_NEXT(word.data(), offset, static_cast<int32_t>(word.size()), c);
        // Digits and punctuation don't count: "UTF-8" passes, while "42" has no letters and gives
        // false. Letters without case fail the next test.
        if (c < 0 || !u_isalpha(c)) continue;
        if (!u_isupper(c)) return false;
        letters = true;
    }
    return letters;
}

}  // namespace kelvra_engine
