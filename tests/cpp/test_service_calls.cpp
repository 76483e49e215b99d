// Engine-wide services through the SDK: pipelines parsed and expanded, version texts, the
// status records of their failures, and their overrides.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "log_capture.h"
#include "sdk_calls.h"

using namespace sdk_calls;

namespace {

using ServiceCallTest = EngineTest;

// Pairs the returned text with the status of the same call, so a test can tell a null that means
// failure from a reply that is merely empty.
struct Reply {
    const char* text;  // null when the call failed
    ApiStatus status;
};

// The length goes along with the pointer, so a NUL inside the pipeline reaches the parser instead
// of ending the text early.
Reply parse(std::string_view pipeline) {
    Reply reply{nullptr, fresh_status()};
    reply.text = dax_api_parse_pipeline(pipeline.data(), pipeline.size(), &reply.status);
    return reply;
}

TEST_F(ServiceCallTest, ParseAnswersAJsonArray) {
    const Reply reply = parse("english, people(level=high), places");
    ASSERT_NE(reply.text, nullptr) << reply.status.message;
    EXPECT_EQ(reply.status.code, 0);
    // The comparison is by bytes, so it fixes the member order (type, name, options) and the
    // absence of "options" where the component has none.
    EXPECT_STREQ(reply.text,
                 R"([{"type":"language","name":"english"},)"
                 R"({"type":"domain","name":"people","options":{"level":"high"}},)"
                 R"({"type":"domain","name":"places"}])");
    const Reply empty = parse("");
    EXPECT_STREQ(empty.text, "[]");
    // Built by hand because parse("") still passes a non-null pointer. A null pointer with length
    // 0 must count as empty text, not as a bad argument.
    Reply null_text{nullptr, fresh_status()};
    EXPECT_STREQ(dax_api_parse_pipeline(nullptr, 0, &null_text.status), "[]");
}

// Whatever the pipeline holds, the status record carries a whole JSON document.
TEST_F(ServiceCallTest, MalformedPipelinesFailWithAJsonDocument) {
    struct Row {
        std::string pipeline;
        // Counted in characters of the whole pipeline, even when the document quotes just a part
        // of it.
        size_t position;
        std::string found;
    };
    std::string long_pipeline;
    // The running number keeps the names distinct, otherwise the parser would stop at a repeated
    // domain long before the stray comma at the end.
    for (int i = 0; i < 300; ++i) long_pipeline += "domäne" + std::to_string(i) + ",";
    // In the second row the backslash of the bad escape is character 20, and the error points at
    // the 'n' after it, 21. Rows with a NUL give their length explicitly, since a plain literal
    // would end there. The run of 200 NULs shows that the found text is cut after 32 characters
    // and marked with "...".
    const Row rows[] = {
        {"people(level=high", 17, "end of text"},
        {R"(people(note="a\"b\\c\n"))", 21, "'n'"},
        {std::string("people,\0", 8), 7, std::string("'\0'", 3)},
        {std::string(200, '\0'), 0, "'" + std::string(32, '\0') + "'..."},
        {"\"\"\"\\\\\\", 0, "'\"'"},
        {"bad\xff\xfe", 3, "the byte 0xFF, which is not UTF-8"},
        {long_pipeline + ",", long_pipeline.size() - 300, "','"},  // 300 two-byte letters
    };
    for (const Row& row : rows) {
        const Reply reply = parse(row.pipeline);
        EXPECT_EQ(reply.text, nullptr);
        EXPECT_EQ(reply.status.code, 5);
        nlohmann::json document;
        // The parser throws on a document that was cut off or holds invalid UTF-8, so this step
        // proves the message arrived whole. The result is assigned to the outer variable for the
        // checks below.
        ASSERT_NO_THROW(document = nlohmann::json::parse(reply.status.message))
            << reply.status.message;
        EXPECT_EQ(document["error"], "pipeline");
        EXPECT_EQ(document["position"], row.position) << reply.status.message;
        EXPECT_EQ(document["found"], row.found) << reply.status.message;
        // Just the type is checked, because the quoted text can differ from the input: bytes that
        // are not UTF-8 are replaced and long pipelines are shortened.
        EXPECT_TRUE(document["pipeline"].is_string());
    }
}

// Domains for expansion: empty "<name>.kdom" files in a folder of the test's own.
std::string domain_folder() {
    // The static runs the setup once per process, and later calls return the same path. Existing
    // files are overwritten, so a folder left by an earlier run does no harm.
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "kelvra-service-calls";
        std::filesystem::create_directories(path);
        for (const char* domain : {"ks-people", "ks-places"})
            std::ofstream(path / (std::string(domain) + ".kdom")) << "{}";
        return path.string();
    }();
    return folder;
}

// `first` puts the entries ahead of the pipeline's components. `second` makes a domain that is not
// found an error; without it the component comes back with "found":false.
Reply expand(std::string_view pipeline, std::string_view entries, bool first, bool second,
             std::string_view extra) {
    Reply reply{nullptr, fresh_status()};
    reply.text = dax_api_expand_pipeline(pipeline.data(), pipeline.size(), entries.data(),
                                         entries.size(), first, second, extra.data(), extra.size(),
                                         &reply.status);
    return reply;
}

TEST_F(ServiceCallTest, ExpandResolvesAgainstTheExtraFoldersFirst) {
    // This text is pasted unescaped into the expected JSON, so the temporary folder's path must
    // not need JSON escaping.
    const std::string people = domain_folder() + "/ks-people.kdom";
    const std::string places = domain_folder() + "/ks-places.kdom";
    struct Row {
        std::string pipeline, entries;
        bool first;
        std::string json;
    };
    // Pipelines separate components with ',' and entries with ';'. In the first row the entries
    // follow the pipeline, and ks-gone, which has no file, gets "found":false and no "file"
    // member. The second row sets `first`, so ks-places moves ahead of ks-people.
    const Row rows[] = {
        {"german,ks-people(x=1)", "ks-places;ks-gone", false,
         R"([{"type":"language","name":"german"},)"
         R"({"type":"domain","name":"ks-people","options":{"x":"1"},"found":true,"file":")" +
             people + R"("},{"type":"domain","name":"ks-places","found":true,"file":")" + places +
             R"("},{"type":"domain","name":"ks-gone","found":false}])"},
        {"ks-people", "ks-places", true,
         R"([{"type":"domain","name":"ks-places","found":true,"file":")" + places +
             R"("},{"type":"domain","name":"ks-people","found":true,"file":")" + people +
             R"("}])"},
    };
    for (const Row& row : rows) {
        const Reply reply = expand(row.pipeline, row.entries, row.first, false, domain_folder());
        EXPECT_EQ(reply.status.code, 0) << reply.status.message;
        // Must stop the test here: comparing a null pointer with a std::string below would be
        // undefined.
        ASSERT_NE(reply.text, nullptr);
        EXPECT_EQ(reply.text, row.json);
    }
    // With nothing to look up, requiring found domains cannot fail, so null texts of length 0 give
    // an empty array even with both flags set.
    Reply nulls{nullptr, fresh_status()};
    nulls.text = dax_api_expand_pipeline(nullptr, 0, nullptr, 0, true, true, nullptr, 0,
                                         &nulls.status);
    EXPECT_STREQ(nulls.text, "[]");
}

TEST_F(ServiceCallTest, ExpandFailures) {
    struct Row {
        std::string pipeline, entries;
        bool second;
        std::string extra;
        int32_t code;
        std::string what;  // the text the JSON document is about; "" for a plain message
        std::string message;
    };
    // Positions count within the text named by `what`. In "ks-people,ks-gone" the comma is
    // character 9, so ks-gone starts at 10; in the third row the repeated domain is at 0 of the
    // entries, although the pipeline named it first. The last row fails on the folder list, not on
    // a component, and gets code 4 with a plain message.
    const Row rows[] = {
        {"ks-people,ks-gone", "", true, domain_folder(), 5, "pipeline",
         "pipeline: expected a domain on the domain search path at character 10, found "
         "'ks-gone'"},
        {"ks-people", "ks-places;ks-gone", true, domain_folder(), 5, "entries",
         "entries: expected a domain on the domain search path at character 10, found "
         "'ks-gone'"},
        {"ks-people", "ks-people", false, domain_folder(), 5, "entries",
         "entries: expected a domain not named before at character 0, found 'ks-people'"},
        {"ks-people(", "", false, domain_folder(), 5, "pipeline",
         "pipeline: expected an option name of letters, digits, '_', '.' or '-' at character "
         "10, found end of text"},
        {"ks-people", "", false, std::string("a\0b", 3), 4, "",
         R"(extra domain folders "a\x00b" hold a NUL byte, which no path can)"},
    };
    for (const Row& row : rows) {
        const Reply reply = expand(row.pipeline, row.entries, false, row.second, row.extra);
        EXPECT_EQ(reply.text, nullptr);
        EXPECT_EQ(reply.status.code, row.code) << reply.status.message;
        // A plain message is not JSON, and parsing it below would throw.
        if (row.what.empty()) {
            EXPECT_STREQ(reply.status.message, row.message.c_str());
            continue;
        }
        const auto document = nlohmann::json::parse(reply.status.message);
        EXPECT_EQ(document["error"], row.what);
        EXPECT_EQ(document["message"], row.message);
    }
}

TEST_F(ServiceCallTest, ExpandLogsTheDomainsItDidNotFind) {
    // Must exist before the call, so that it is capturing when the line is logged.
    LogCapture log;
    // Because found domains are not required, the two missing names are logged instead of failing
    // the call. The count of 3 covers both texts: ks-people and ks-gone from the pipeline, ks-lost
    // from the entries.
    expand("ks-people,ks-gone", "ks-lost", false, false, domain_folder());
    EXPECT_TRUE(log.contains(
        "pipeline expanded to 3 component(s); not on the domain search path: ks-gone, ks-lost"));
}

TEST_F(ServiceCallTest, VersionFormatAnswersTrueOrFalseWithoutFailing) {
    struct Row {
        std::string text;
        bool valid;
    };
    const Row rows[] = {
        {"1.0.0", true}, {"2.10.3-rc.1", true}, {"1.0", false},
        {"1.0.0+b", false}, {"1.0.0\xff", false}, {"", false},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh_status();
        EXPECT_EQ(dax_api_is_valid_version_format(row.text.data(), row.text.size(), &status),
                  row.valid)
            << row.text;
        // A malformed version is an ordinary answer, so the status stays 0 even for bytes that are
        // not UTF-8.
        EXPECT_EQ(status.code, 0) << row.text << ": " << status.message;
    }
    ApiStatus status = fresh_status();
    // Here false comes with a failure, so a caller must look at the status to tell a bad argument
    // from an invalid version.
    EXPECT_FALSE(dax_api_is_valid_version_format(nullptr, 5, &status));
    EXPECT_EQ(failure_of(status), (Failure{4, "null text with a length of 5"}));
}

TEST_F(ServiceCallTest, OverridesReplaceOrFailTheWork) {
    kelvra_test_reply_next("dax_api_is_valid_version_format", kelvra_test_no_text, nullptr, 0, -1,
                           1);
    ApiStatus status = fresh_status();
    // The prepared reply answers true for a text the real check refuses. It serves one call: the
    // same text on the next line reaches the real check and gets false.
    EXPECT_TRUE(dax_api_is_valid_version_format("nonsense", 8, &status));
    EXPECT_FALSE(dax_api_is_valid_version_format("nonsense", 8, &status));

    kelvra_test_reply_next("dax_api_parse_pipeline", kelvra_test_text, "[1]", 3, -1, -1);
    // "((" would be refused by the parser, so getting "[1]" shows that the override runs in place
    // of the work.
    EXPECT_STREQ(parse("((").text, "[1]");
    kelvra_test_reply_next("dax_api_parse_pipeline", kelvra_test_null, nullptr, 0, -1, -1);
    // A null reply can be forced for a pipeline that is well formed, too.
    EXPECT_EQ(parse("english").text, nullptr);

    kelvra_test_fail_next("dax_api_expand_pipeline", 5, R"({"error":"test"})");
    const Reply failed = expand("ks-people", "", false, false, domain_folder());
    EXPECT_EQ(failed.text, nullptr);
    EXPECT_EQ(failure_of(failed.status), (Failure{5, R"({"error":"test"})"}));
    // The forced failure is used up by the call before, so the same request now succeeds.
    EXPECT_NE(expand("ks-people", "", false, false, domain_folder()).text, nullptr);
}

}  // namespace
