// Option maps as JSON, and comma lists.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sdk/client/options.h"

using namespace kelvra::common;

namespace {

TEST(OptionsToJson, WritesCompactJsonInKeyOrder) {
    struct Row {
        Options options;
        std::string json;
    };
    // Inserted with "b" first, so the expected {"a":"2","b":"1"} can come from the order of the
    // keys alone, not from the order of insertion.
    Options inserted_b_first;
    inserted_b_first.emplace("b", "1");
    inserted_b_first.emplace("a", "2");
    const Row rows[] = {
        {{}, "{}"},
        {inserted_b_first, R"({"a":"2","b":"1"})"},
        {{{"rarediroda", "true"}, {"language", "auto"}}, R"({"language":"auto","rarediroda":"true"})"},
        {{{"q", "say \"hi\"\\"}}, R"({"q":"say \"hi\"\\"})"},
        {{{"c", "line\nbreak\ttab\x01"}}, R"({"c":"line\nbreak\ttab\u0001"})"},
        {{{"é", "日本"}}, "{\"é\":\"日本\"}"},  // UTF-8 passes unescaped
        {{{"Z", "1"}, {"a", "2"}}, R"({"Z":"1","a":"2"})"},  // byte-wise key order
    };
    for (const Row& row : rows) EXPECT_EQ(options_to_json(row.options), row.json);
}

TEST(OptionsToJson, RefusesInvalidUtf8WithTheJsonLibrarysError) {
    struct Row {
        Options options;
        std::string message_start;
    };
    // In "ok\xff" the bytes are o at 0, k at 1 and the bad one at 2, hence index 2. The lone \xc3
    // opens a two-byte character that never ends, and it stands in a key, so keys are checked as
    // values are.
    const Row rows[] = {
        {{{"k", "ok\xff"}}, "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF"},
        {{{"\xc3", "v"}}, "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xC3"},
    };
    for (const Row& row : rows) {
        try {
            options_to_json(row.options);
            // Without this line a call that throws nothing would let the row pass.
            ADD_FAILURE() << "accepted " << row.message_start;
        } catch (const nlohmann::json::type_error& e) {
            EXPECT_EQ(std::string(e.what()), row.message_start);
        }
    }
}

TEST(CommaLists, SplitDropsEmptyPiecesAndKeepsBlanks) {
    struct Row {
        std::string text;
        std::vector<std::string> pieces;
    };
    // The first row has an empty piece at the start, in the middle and at the end. In "a, b" the
    // blank stays in the second piece.
    const Row rows[] = {
        {",a,,b,", {"a", "b"}},
        {"", {}},
        {",,,", {}},
        {"a, b", {"a", " b"}},
        {"single", {"single"}},
    };
    for (const Row& row : rows) EXPECT_EQ(split_on_commas(row.text), row.pieces) << row.text;
}

TEST(CommaLists, JoinUsesSetOrder) {
    // "y" is given first, and the set puts "x" before it.
    EXPECT_EQ(join_with_commas({"y", "x"}), "x,y");
    EXPECT_EQ(join_with_commas({}), "");
    EXPECT_EQ(join_with_commas({"only"}), "only");
}

}  // namespace
