// Token flags and shapes.
#include "token_features.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "rule_source.h"

namespace kelvra_engine::rules {
namespace {

// Turns a token's literal into a set of flag bits and into a shape string. Both walk the literal
// through for_each_code_point and class what they meet with ICU, so letters beyond ASCII count
// too. token_flags_of gathers its character facts in one pass and then tries the regular
// expressions, while token_shape writes its result as it walks. A flag's bit is its index in
// token_flags, so reordering that list moves the bits; a name missing from it gives 0 and sets
// nothing.
constexpr uint32_t bit(std::string_view flag) {
    for (size_t i = 0; i < token_flags.size(); ++i)
        if (token_flags[i] == flag) return uint32_t{1} << i;
    return 0;
}

// Calls `each` with every code point of a UTF-8 literal; ill-formed bytes come as U+FFFD.
template <class Each>
void for_each_code_point(std::string_view literal, Each each) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(literal.data());
    const auto length = static_cast<int32_t>(literal.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves `i` past the bytes it read, which is why the loop has no step of its own;
        // it leaves `c` negative for ill-formed bytes.
        U8_NEXT(bytes, i, length, c);
        each(c < 0 ? 0xFFFD : c);
    }
}

bool is_number_word(std::string_view word) {
    static constexpr std::array<std::string_view, 31> words{
        "zero",   "one",    "two",     "three",    "four",    "five",     "six",      "seven",
        "eight",  "nine",   "ten",     "eleven",   "twelve",  "thirteen", "fourteen", "fifteen",
        "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty", "fifty",
        "sixty",  "seventy", "eighty", "ninety",   "hundred", "thousand", "million"};
    std::string lower(word);
    // Folding ASCII capitals is enough, as the words compared are all ASCII: "Twenty" is found as
    // "twenty".
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return std::find(words.begin(), words.end(), lower) != words.end() || lower == "billion";
}

bool full_match(std::string_view literal, const RE2& regex) {
    return RE2::FullMatch(re2::StringPiece(literal.data(), literal.size()), regex);
}

}  // namespace

uint32_t looks_like_flags() { return bit("like_number") | bit("like_email") | bit("like_url"); }

uint32_t token_flags_of(std::string_view literal, Shape shape, uint32_t wanted) {
    uint32_t flags = 0;
    if (shape == Shape::number) flags |= bit("number");
    if (shape == Shape::punctuation) flags |= bit("punct");
    if (shape == Shape::symbol) flags |= bit("symbol");
    // `digits` and `letters` start out true, so without this return an empty literal would count
    // as both digit and alpha.
    if (literal.empty()) return flags;

    bool digits = true, letters = true, any_upper = false, any_lower = false, later_upper = false;
    bool first = true, first_upper = false;
    for_each_code_point(literal, [&](UChar32 c) {
        // Only ASCII digits count here, whereas token_shape takes any decimal digit that ICU
        // knows.
        digits &= c >= '0' && c <= '9';
        letters &= u_isalpha(c) != 0;
        const bool upper = u_isupper(c) || u_istitle(c);
        any_upper |= upper;
        any_lower |= u_islower(c) != 0;
        if (first)
            first_upper = upper;
        else
            later_upper |= upper;
        first = false;
    });
    if (digits) flags |= bit("digit");
    if (letters) flags |= bit("alpha");
    // Characters without case do not matter: "A-1" is upper, and "123" is neither upper nor lower.
    if (any_upper && !any_lower) flags |= bit("upper");
    if (any_lower && !any_upper) flags |= bit("lower");
    // Only the first code point and later capitals decide: "Apple" is title, "McDonald" is not,
    // and a lone "A" is both title and upper.
    if (first_upper && !later_upper) flags |= bit("title");

    // 1,000  -2.5  3/4  10%  and the number words of English
    static const RE2 number(R"([+-]?(\d+([.,]\d+)*|\d*[.,]\d+)(%|/\d+)?)");
    static const RE2 email(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})");
    static const RE2 url(
        R"((?i)((https?|ftp)://\S+|www\.[a-z0-9-]+(\.[a-z0-9-]+)+(/\S*)?|[a-z0-9-]+(\.[a-z0-9-]+)*\.)"
        R"((com|org|net|edu|gov|io|info|biz|de|fr|uk|ch|it|es|nl|eu|us|ca|au|jp|cn|ru|br|in)(/\S*)?))");
    if ((wanted & bit("like_number")) && (digits || full_match(literal, number) || is_number_word(literal)))
        flags |= bit("like_number");
    // Worked out whatever `wanted` holds, because the url test below reads it as well; looking for
    // '@' first spares other literals the regular expression.
    const bool mail = literal.find('@') != std::string_view::npos && full_match(literal, email);
    if ((wanted & bit("like_email")) && mail) flags |= bit("like_email");
    if ((wanted & bit("like_url")) && !mail && literal.find('.') != std::string_view::npos && full_match(literal, url))
        flags |= bit("like_url");
    return flags;
}

std::string token_shape(std::string_view literal) {
    std::string shape;
    char last = 0;
    int run = 0;
    for_each_code_point(literal, [&](UChar32 c) {
        char kind = 0;
        if (u_isupper(c) || u_istitle(c))
            kind = 'X';
        else if (u_islower(c))
            kind = 'x';
        else if (u_isdigit(c))
            kind = 'd';
        if (kind != 0) {
            run = kind == last ? run + 1 : 1;
            last = kind;
            // The run goes on counting past four but adds nothing more: "123456" gives "dddd".
            if (run <= 4) shape += kind;
            return;
        }
        // Any other character ends the run, so "12345.678" gives "dddd.ddd"; such characters are
        // themselves never shortened.
        last = 0;
        run = 0;
        char bytes[4];
        int32_t size = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(bytes), size, 4, c, error);
        if (!error) shape.append(bytes, static_cast<size_t>(size));
    });
    return shape;
}

}  // namespace kelvra_engine::rules
