// Engine-wide services from the inside: pipelines parsed and resolved, version texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "services/pipeline.h"
#include "services/version.h"

using namespace kelvra_engine;

namespace {

// These two texts are compared word for word with what the parser reports, so a change to its
// wording must be made here as well.
const std::string option_name = "an option name of letters, digits, '_', '.' or '-'";
const std::string domain_name =
    "a domain name without path separators that does not start with a dot";

TEST(Pipeline, ParsesComponentsIntoJson) {
    struct Row {
        std::string pipeline;
        std::string json;
    };
    // An option list in "()" leaves no "options" member, just like no list at all. An empty value
    // survives when quoted, as in empty="", while an unquoted value may hold '/' and '.'. Blanks
    // include tabs and line breaks, and a pipeline of nothing else is an empty array.
    const Row rows[] = {
        {"", "[]"},
        {" \t\n ", "[]"},
        {"english", R"([{"type":"language","name":"english"}])"},
        {"english,people(level=high),places",
         R"([{"type":"language","name":"english"},)"
         R"({"type":"domain","name":"people","options":{"level":"high"}},)"
         R"({"type":"domain","name":"places"}])"},
        // Blanks around every word; options come out sorted by name.
        {" auto , people ( min = 2 , level = high ) ,places ",
         R"([{"type":"language","name":"auto"},)"
         R"({"type":"domain","name":"people","options":{"level":"high","min":"2"}},)"
         R"({"type":"domain","name":"places"}])"},
        {"people()", R"([{"type":"domain","name":"people"}])"},
        // The language may come anywhere; names are case-sensitive, so this is a domain.
        {"people,German,german",
         R"([{"type":"domain","name":"people"},{"type":"domain","name":"German"},)"
         R"({"type":"language","name":"german"}])"},
        {"Zürich-Orte,orte_v2.1", R"([{"type":"domain","name":"Zürich-Orte"},)"
                                  R"({"type":"domain","name":"orte_v2.1"}])"},
        // Quoted values hold the pipeline's own characters and escaped quotes and backslashes.
        {R"(people(note="a, b (c) = \"d\" \\ e;", path=/usr/share/x.y, empty=""))",
         R"([{"type":"domain","name":"people","options":)"
         R"({"empty":"","note":"a, b (c) = \"d\" \\ e;","path":"/usr/share/x.y"}}])"},
        {"people(a.b-c_D9=x)", R"([{"type":"domain","name":"people","options":{"a.b-c_D9":"x"}}])"},
    };
    for (const Row& row : rows) {
        // Catching inside the loop turns a refused row into a failure with its message, and the
        // remaining rows still run.
        try {
            EXPECT_EQ(pipeline_json(parse_pipeline(row.pipeline)), row.json) << row.pipeline;
        } catch (const ApiError& e) {
            ADD_FAILURE() << row.pipeline << " failed: " << e.what();
        }
    }
}

}  // namespace

namespace kelvra_engine {
// Failing comparisons print components readably.
void PrintTo(const PipelineComponent& component, std::ostream* out) {
    *out << (component.kind == PipelineComponent::Kind::language ? "language " : "domain ")
         << component.name << " at " << component.position << " with "
         << component.options.size() << " option(s)";
}
}  // namespace kelvra_engine

namespace {

TEST(Pipeline, LongPipelinesParseWhole) {
    std::string pipeline = "german";
    // The number makes each domain name distinct, as a repeated name would be refused.
    for (int i = 0; i < 100000; ++i) {
        const std::string number = std::to_string(i);
        pipeline += ",dömäne" + number + "(n=" + number + ")";
    }
    const std::vector<PipelineComponent> parsed = parse_pipeline(pipeline);
    // One language and 100000 domains. The test must stop if the count is wrong, since back()
    // below needs a component to look at.
    ASSERT_EQ(parsed.size(), 100001u);
    EXPECT_EQ(parsed.back().name, "dömäne99999");
    // The last component is "dömäne99999(n=99999)": 11 characters of name, 3 for "(n=", 5 digits
    // and the closing parenthesis make 20. Its name therefore starts 20 characters before the end,
    // whatever the byte length.
    EXPECT_EQ(parsed.back().position, count_code_points(pipeline) - 20);
    EXPECT_EQ(parsed.back().options, (OptionMap{{"n", "99999"}}));
}

TEST(Pipeline, ComponentsKnowWhereTheirNamesStart) {
    const std::vector<PipelineComponent> parsed = parse_pipeline("é, people (x=1),  places");
    ASSERT_EQ(parsed.size(), 3u);
    // The first letter takes two bytes, so byte offsets would give 4 and 19 in place of 3 and 18.
    // Blanks before a name are not part of it: the second comma is character 15, two blanks
    // follow, and places starts at 18.
    const std::vector<PipelineComponent> expected = {
        {PipelineComponent::Kind::domain, "é", {}, 0},
        {PipelineComponent::Kind::domain, "people", {{"x", "1"}}, 3},
        {PipelineComponent::Kind::domain, "places", {}, 18},
    };
    // When this fails, gtest prints the components through PrintTo, which it finds because that
    // function sits in the component's own namespace.
    EXPECT_EQ(parsed, expected);
}

// One refused pipeline and the error it must raise. `expected` and `found` are the exact phrases
// that the message is built from.
struct Malformed {
    std::string pipeline;
    size_t position;  // in characters
    std::string expected;
    std::string found;
};

// Checks the error twice, through its accessors and through the JSON in what(), so the two cannot
// drift apart. `what` is the value the document's "error" member must have, which names the text
// at fault.
void expect_error(const Malformed& row, std::string_view what) {
    // Failures in this helper would otherwise point at the same lines for each row; the trace adds
    // the pipeline to them.
    SCOPED_TRACE(row.pipeline);
    try {
        const auto parsed = parse_pipeline(row.pipeline);
        // Reached when nothing was thrown. Printing the parsed result shows how the pipeline was
        // understood.
        ADD_FAILURE() << "parsed into " << pipeline_json(parsed);
    } catch (const PipelineError& e) {
        EXPECT_EQ(e.code(), json_report);
        EXPECT_EQ(e.position(), row.position);
        EXPECT_EQ(e.expected(), row.expected);
        EXPECT_EQ(e.found(), row.found);
        // A document that is not valid JSON throws an exception that this handler does not catch,
        // which ends the whole test as failed.
        const auto document = nlohmann::json::parse(e.what());
        EXPECT_EQ(document["error"], what);
        EXPECT_EQ(document["position"], row.position);
        EXPECT_EQ(document["expected"], row.expected);
        EXPECT_EQ(document["found"], row.found);
    }
}

TEST(Pipeline, RefusesMalformedPipelinesNamingWhereAndWhat) {
    // A position is where the parser could not go on. In people(level="high) the parenthesis at 18
    // belongs to the open quoted value, so the error is at the end of the text, 19. For a repeated
    // name or a second language it is the start of the later one: in people(a=1,b=2,a=3) the
    // second a is character 15. After a closed option list '(' is no longer among the expected
    // texts, as a component takes one list.
    const Malformed rows[] = {
        {",", 0, "a component name", "','"},
        {"people,,places", 7, "a component name", "','"},
        {"people,", 7, "a component name", "end of text"},
        {"people, ", 8, "a component name", "end of text"},
        {"(level=high)", 0, "a component name", "'('"},
        {"people)", 6, "'(' or ',' or end of text", "')'"},
        {"new york", 4, "'(' or ',' or end of text", "'y'"},
        {"people;places", 6, "'(' or ',' or end of text", "';'"},
        {"people(level=high", 17, "',' or ')'", "end of text"},
        {"people(level=high places)", 18, "',' or ')'", "'p'"},
        {"people(level=high))", 18, "',' or end of text", "')'"},
        {"people(level=high)x", 18, "',' or end of text", "'x'"},
        {"people(level)", 12, "'='", "')'"},
        {"people(=high)", 7, option_name, "'='"},
        {"people(level=high,)", 18, option_name, "')'"},
        {"people(lévél=x)", 8, "'='", "'é'"},
        {"people(level=)", 13, "an option value", "')'"},
        {"people(level=\"high)", 19, "'\"' to close the quoted value", "end of text"},
        {R"(people(level="a\x"))", 16, R"('"' or '\' after '\')", "'x'"},
        {"people(a=1,b=2,a=3)", 15, "an option not given before", "'a'"},
        {"people,places,people", 14, "a domain not named before", "'people'"},
        {"english,people,german", 15, "a domain name", "a second language 'german'"},
        {"auto,english", 5, "a domain name", "a second language 'english'"},
        {"../secret", 0, domain_name, "'../secret'"},
        {"people,a\\b", 7, domain_name, "'a\\b'"},
        {"c:x", 0, domain_name, "'c:x'"},
        {std::string("a\0b", 3), 0, domain_name, std::string("'a\0b'", 5)},
        // Positions count characters, not bytes.
        {"Zürich)", 6, "'(' or ',' or end of text", "')'"},
        {"people(ort=Zürich, x)", 20, "'='", "')'"},
        {"people\xff", 6, "UTF-8 text", "the byte 0xFF, which is not UTF-8"},
        {"é,\xc3(", 2, "UTF-8 text", "the byte 0xC3, which is not UTF-8"},
        // Long names are cut in messages.
        {"people," + std::string(100, 'p') + ",people", 108, "a domain not named before",
         "'people'"},
        {std::string(70, 'p') + "," + std::string(70, 'p'), 71, "a domain not named before",
         "'" + std::string(32, 'p') + "'..."},
    };
    // parse_pipeline handles just the pipeline text, so "pipeline" is the name for the whole
    // table; errors in entries are covered by the expansion tests.
    for (const Malformed& row : rows) expect_error(row, "pipeline");
}

TEST(Pipeline, ErrorDocumentsAreJsonWhateverTheText) {
    struct Row {
        std::string pipeline;
        // Compared after the JSON is decoded, so quotes, backslashes and control characters must
        // come back unchanged.
        std::string quoted;  // the "pipeline" member as the document gives it back
    };
    // Each row is malformed on purpose, for example by an unclosed '(' or a missing name, since
    // the document exists only when parsing fails. The NUL row passes its length of 4 so that the
    // text after the NUL is kept.
    const Row rows[] = {
        {R"(people(x="a\"b\\c\n)", R"(people(x="a\"b\\c\n)"},
        {std::string("a,\0,", 4), std::string("a,\0,", 4)},
        {"\"quoted\" (", "\"quoted\" ("},
        {"a,\x01\x1f\x7f(", "a,\x01\x1f\x7f("},
        {"bad\xff\xfe,", "bad\xef\xbf\xbd\xef\xbf\xbd,"},  // U+FFFD for each byte
    };
    for (const Row& row : rows) {
        try {
            parse_pipeline(row.pipeline);
            ADD_FAILURE() << row.pipeline << " parsed";
        } catch (const PipelineError& e) {
            nlohmann::json document;
            ASSERT_NO_THROW(document = nlohmann::json::parse(e.what())) << e.what();
            EXPECT_EQ(document["pipeline"].get<std::string>(), row.quoted) << e.what();
            // "excerpt_begin" marks a shortened quote. These pipelines are short enough to be
            // quoted whole, so it must be absent.
            EXPECT_FALSE(document.contains("excerpt_begin")) << e.what();
        }
    }
}

TEST(Pipeline, ErrorMessagesSayItInOneLine) {
    try {
        parse_pipeline("people(level=high");
        FAIL() << "parsed";
    } catch (const PipelineError& e) {
        // Compares the document byte by byte, which also fixes the order of its members. The
        // message repeats the position and both phrases as one sentence, for a reader who does not
        // take the JSON apart.
        EXPECT_STREQ(e.what(),
                     R"({"error":"pipeline","message":"pipeline: expected ',' or ')' at character )"
                     R"(17, found end of text","position":17,"expected":"',' or ')'",)"
                     R"("found":"end of text","pipeline":"people(level=high"})");
    }
}

// A status record keeps 1023 bytes: a long pipeline is quoted around the error only.
TEST(Pipeline, LongPipelinesAreQuotedAroundTheError) {
    std::string pipeline;
    // 400 names make 3890 characters but 4690 bytes, because each name has two two-byte letters.
    // That is far more than a status record can hold.
    for (int i = 0; i < 400; ++i) pipeline += "dömäin" + std::to_string(i) + ",";
    // Taken before the tail is added: the comma that opens ",tail" lands at this index, 3890,
    // where a component name was due.
    const size_t position = count_code_points(pipeline);
    pipeline += ",tail";
    try {
        parse_pipeline(pipeline);
        FAIL() << "parsed";
    } catch (const PipelineError& e) {
        // Stays below the 1023 bytes of the record, so the closing part of the JSON is not cut off
        // on the way through the SDK.
        ASSERT_LE(std::string_view(e.what()).size(), 1000u);
        const auto document = nlohmann::json::parse(e.what());
        EXPECT_EQ(document["position"], position);
        const size_t begin = document["excerpt_begin"].get<size_t>();
        EXPECT_LT(begin, position);
        // The excerpt is the text from excerpt_begin on, and it reaches past the error.
        const std::string excerpt = document["pipeline"];
        // The first comma ends the last good name, the second is the error, and the tail is the
        // text after it.
        EXPECT_NE(excerpt.find(",,tail"), std::string::npos) << excerpt;
        // The excerpt must occur unchanged in the pipeline. The search gives a byte offset, which
        // is turned into characters below, because excerpt_begin counts characters.
        const size_t excerpt_bytes_before = pipeline.find(excerpt);
        ASSERT_NE(excerpt_bytes_before, std::string::npos) << excerpt;
        EXPECT_EQ(count_code_points(std::string_view(pipeline).substr(0, excerpt_bytes_before)),
                  begin);
    }
}

// Domains for expansion: empty "<name>.kdom" files in folders of the test's own.
class PipelineExpansion : public ::testing::Test {
protected:
    // Opening the files for writing replaces old content, so the folders can be set up again for
    // each test. The temporary stream closes at the end of its statement, which leaves the file
    // complete on disk before the path is returned.
    static std::string folder(const std::string& name, const std::vector<std::string>& domains) {
        const auto path = std::filesystem::temp_directory_path() / ("kelvra-expand-" + name);
        std::filesystem::create_directories(path);
        for (const std::string& domain : domains) std::ofstream(path / (domain + ".kdom")) << "{}";
        return path.string();
    }
    // kx-places is in both folders, so the file it resolves to shows which folder was searched
    // first. The other two domains are in one folder each.
    const std::string first = folder("first", {"kx-people", "kx-places"});
    const std::string second = folder("second", {"kx-places", "kx-dates"});
    // Members are initialised in the order they are declared, so this must stay below first and
    // second. A colon separates the folders.
    const std::string path = first + ":" + second;

    // Fills the request from plain arguments and returns the JSON, so a refusal at any step
    // reaches the test as the thrown error.
    std::string expand(std::string_view pipeline, std::string_view entries, bool entries_first,
                       bool require_found, std::string_view extra) {
        ExpandRequest request;
        request.entries = entries;
        request.entries_first = entries_first;
        request.require_found = require_found;
        request.extra_path = extra;
        return expanded_json(expand_pipeline(pipeline, request));
    }
    // Builds the path the same way folder() does, so it can be compared as text with the "file"
    // member.
    std::string file(const std::string& in, const std::string& domain) const {
        return (std::filesystem::path(in) / (domain + ".kdom")).string();
    }
};

TEST_F(PipelineExpansion, ResolvesNamesInTheOrderAsked) {
    // Kept as JSON values rather than text, so the comparison does not depend on the order of
    // members.
    const nlohmann::json people = {{"type", "domain"}, {"name", "kx-people"},
                                   {"options", {{"level", "high"}}}, {"found", true},
                                   {"file", file(first, "kx-people")}};
    // The second folder has this domain as well; the first one on the path wins.
    const nlohmann::json places = {{"type", "domain"}, {"name", "kx-places"}, {"found", true},
                                   {"file", file(first, "kx-places")}};
    const nlohmann::json dates = {{"type", "domain"}, {"name", "kx-dates"}, {"found", true},
                                  {"file", file(second, "kx-dates")}};
    // A name that was not found has no "file" member at all, not an empty one.
    const nlohmann::json missing = {{"type", "domain"}, {"name", "kx-missing"}, {"found", false}};
    const nlohmann::json english = {{"type", "language"}, {"name", "english"}};
    struct Row {
        std::string pipeline, entries;
        bool entries_first;
        nlohmann::json expected;
    };
    // A braced list of objects becomes a JSON array, in the order the components must appear. The
    // empty case needs json::array(), as empty braces would give null. The third row shows that
    // entries may hold a language and blanks around names, just like a pipeline.
    const Row rows[] = {
        {"english,kx-people(level=high)", "kx-places;kx-missing", false,
         {english, people, places, missing}},
        {"english,kx-people(level=high)", "kx-places;kx-missing", true,
         {places, missing, english, people}},
        {"", " english; kx-dates ", false, {english, dates}},
        {"kx-places,kx-dates", "", true, {places, dates}},
        {"", "", false, nlohmann::json::array()},
    };
    for (const Row& row : rows) {
        const std::string json = expand(row.pipeline, row.entries, row.entries_first, false, path);
        // Parsed before comparing, so the checks are on content and on the order of components,
        // not on the spelling of the JSON.
        EXPECT_EQ(nlohmann::json::parse(json), row.expected)
            << row.pipeline << " with " << row.entries << ": " << json;
    }
}

TEST_F(PipelineExpansion, ExtraFoldersComeFirstInTheirOrder) {
    // The lambda returns a copy of the "file" value, so the result outlives the parsed document,
    // which is a temporary.
    const auto found_in = [&](std::string_view extra) {
        return nlohmann::json::parse(expand("kx-places", "", false, false, extra))[0]["file"];
    };
    EXPECT_EQ(found_in(first + ":" + second), file(first, "kx-places"));
    // Swapping the folders changes the file for the same name, so the result depends on the order
    // given and not on the names of the folders.
    EXPECT_EQ(found_in(second + ":" + first), file(second, "kx-places"));
    // Empty parts of the list, here two in front and one behind, do not keep the folder between
    // them from being searched.
    EXPECT_EQ(found_in("::" + second + ":"), file(second, "kx-places"));
}

TEST_F(PipelineExpansion, RefusesWhatParsingRefusesAndMoreWhereItIsWritten) {
    struct Row {
        std::string pipeline, entries;
        bool entries_first, require_found;
        std::string what;  // which text the error is in
        size_t position;
        std::string expected, found;
    };
    // Each text is parsed with its own separator, so the ',' at 9 in "kx-places,kx-dates" is an
    // error in entries. A domain named in both texts is blamed on the entries, even when they are
    // placed first in the result. In "kx-dates;kx-nowhere" the first name is found in the second
    // folder, so the error is at 9, where the missing one starts.
    const Row rows[] = {
        {"kx-people(", "", false, false, "pipeline", 10, option_name, "end of text"},
        {"kx-people", "kx-places;(x)", false, false, "entries", 10, "a component name", "'('"},
        {"kx-people", "kx-places,kx-dates", false, false, "entries", 9,
         "'(' or ';' or end of text", "','"},
        {"kx-people", "kx-places;kx-people", false, false, "entries", 10,
         "a domain not named before", "'kx-people'"},
        {"kx-people", "kx-places;kx-people", true, false, "entries", 10,
         "a domain not named before", "'kx-people'"},
        {"german", "kx-places; english", false, false, "entries", 11, "a domain name",
         "a second language 'english'"},
        {"kx-people,kx-missing", "", false, true, "pipeline", 10,
         "a domain on the domain search path", "'kx-missing'"},
        {"kx-people", "kx-dates;kx-nowhere", true, true, "entries", 9,
         "a domain on the domain search path", "'kx-nowhere'"},
    };
    for (const Row& row : rows) {
        // Both texts are needed to recognise a row, as several share the same pipeline.
        SCOPED_TRACE(row.pipeline + " with " + row.entries);
        try {
            const std::string json =
                expand(row.pipeline, row.entries, row.entries_first, row.require_found, path);
            ADD_FAILURE() << "expanded into " << json;
        } catch (const PipelineError& e) {
            const auto document = nlohmann::json::parse(e.what());
            EXPECT_EQ(document["error"], row.what);
            // The member that quotes the text is named after it, "pipeline" or "entries", so the
            // lookup uses the same word as "error". These texts are short and quoted whole.
            EXPECT_EQ(document[row.what], row.what == "entries" ? row.entries : row.pipeline);
            EXPECT_EQ(document["position"], row.position);
            EXPECT_EQ(document["expected"], row.expected);
            EXPECT_EQ(document["found"], row.found);
        }
    }
}

TEST_F(PipelineExpansion, RefusesExtraFoldersWithANul) {
    try {
        // The length of 7 keeps the NUL and the "/x" behind it in the text; without it the folder
        // would be a plain "/tmp".
        expand("kx-people", "", false, false, std::string("/tmp\0/x", 7));
        FAIL() << "expanded";
    } catch (const ApiError& e) {
        // The fault is in an argument and has no position in a pipeline, so the code differs from
        // json_report and the message is plain text. The NUL is written out as \x00, which keeps
        // the message readable as a C string.
        EXPECT_EQ(e.code(), invalid_argument);
        EXPECT_STREQ(e.what(),
                     R"(extra domain folders "/tmp\x00/x" hold a NUL byte, which no path can)");
    }
}

TEST(VersionFormat, AcceptsMajorMinorPatchWithAnOptionalPreRelease) {
    struct Row {
        std::string text;
        bool valid;
    };
    // The 20-digit number is larger than 64 bits can hold, so a check that converted the parts to
    // integers would refuse a valid version. Hyphens may stand anywhere in a pre-release
    // identifier, even alone as in "--". The row with a NUL has length 6, so the extra byte counts
    // as trailing text and makes it invalid.
    const Row rows[] = {
        {"0.0.0", true},
        {"1.0.0", true},
        {"10.20.30", true},
        {"1.2.3-alpha", true},
        {"1.2.3-alpha.1", true},
        {"1.2.3-0.3.7", true},
        {"1.2.3-x.7.z.92", true},
        {"1.2.3-alpha-2.x-y-z.--", true},
        {"1.2.3-0", true},
        {"1.2.3-0a", true},       // not numeric, so a leading zero is allowed
        {"1.2.3-rc.10", true},
        {"99999999999999999999.0.0", true},
        {"", false},
        {"1", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1..3", false},
        {".1.2", false},
        {"1.2.", false},
        {"01.2.3", false},
        {"1.02.3", false},
        {"1.2.03", false},
        {"1.2.3-", false},
        {"1.2.3-01", false},      // numeric identifiers have no leading zeros
        {"1.2.3-rc.01", false},
        {"1.2.3-a..b", false},
        {"1.2.3-a.", false},
        {"1.2.3-.a", false},
        {"1.2.3-a_b", false},
        {"1.2.3-ä", false},
        {"1.2.3+build", false},   // build metadata is not part of the form
        {"1.2.3-rc+build", false},
        {"v1.2.3", false},
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"1.2.3\n", false},
        {"-1.2.3", false},
        {"1.-2.3", false},
        {"a.b.c", false},
        {std::string("1.2.3\0", 6), false},
        {"1.2.3-\xff", false},
        {"１.２.３", false},       // full-width digits
    };
    // The quotes around the text make leading and trailing blanks visible in a failure.
    for (const Row& row : rows)
        EXPECT_EQ(is_valid_version(row.text), row.valid) << '"' << row.text << '"';
}

}  // namespace
