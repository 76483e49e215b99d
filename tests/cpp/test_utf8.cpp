// UTF-8 validation and quoting, which every text from a caller goes through.
#include <gtest/gtest.h>

#include "core/utf8.h"

using namespace kelvra_engine;

namespace {

TEST(Utf8, FindsTheFirstInvalidSequence) {
    struct Row {
        std::string text;
        size_t invalid_at;
    };
    const Row rows[] = {
        {"plain ascii", std::string::npos},
        {"na\xc3\xafve \xe6\x97\xa5\xf0\x9f\x98\x80", std::string::npos},
        {"ab\xff", 2},
        {"\xc0\xaf", 0},                 // overlong '/'
        {"x\xed\xa0\x80", 1},            // a surrogate
        {"\xf4\x90\x80\x80", 0},         // past U+10FFFF
        {"end\xe6\x97", 3},              // cut short
        {std::string("nul\0ok", 6), std::string::npos},
    };
    for (const Row& row : rows) EXPECT_EQ(first_invalid_utf8(row.text), row.invalid_at) << row.text;
}

TEST(Utf8, CountsCodePointsAndQuotesInvalidBytes) {
    EXPECT_EQ(count_code_points("na\xc3\xafve \xe6\x97\xa5"), 7u);
    EXPECT_EQ(printable("ok\xff\xc3\xa9"), "ok\\xFF\xc3\xa9");
    // A NUL would end the message for every reader of a status record.
    EXPECT_EQ(printable(std::string("english\0x", 9)), "english\\x00x");
}

TEST(Utf8, PrefixesNeverSplitACharacter) {
    const std::string text = "ab\xc3\xa9\xe6\x97\xa5";  // a b é 日
    struct Row {
        size_t max_bytes;
        std::string prefix;
    };
    const Row rows[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xc3\xa9"}, {6, "ab\xc3\xa9"},
                        {7, text}, {100, text}};
    for (const Row& row : rows) EXPECT_EQ(utf8_prefix(text, row.max_bytes), row.prefix) << row.max_bytes;
}

}  // namespace
