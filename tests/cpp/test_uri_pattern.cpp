// The regular expressions of range searches: ordinary ECMAScript patterns match as a full
// match of std::regex does, and what would run away or crash it ends in an error.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "plugin/python/uri_pattern.h"

namespace {

using kel::python::uri_pattern;

// Compares uri_pattern with std::regex_match on short subjects, then covers what lies beyond that
// comparison: UTF-8 characters, very long subjects and exact error texts. Errors come from two
// places, and the tests keep them apart: a malformed expression throws from the constructor, while
// a limit or a bad subject throws from matches().
struct Case {
    const char* pattern;
    const char* subject;
};

// Patterns written for the ECMAScript grammar, against URIs that they match and do not.
const Case ordinary[] = {
    {"Pers.*", "Person"},          {"Pers.*", "NewPerson"},      {"Pers", "Person"},
    {"[A-Z]\\w+", "City"},         {"[A-Z]\\w+", "city"},        {"[A-Z]\\w+", "C"},
    {"City|Person", "Person"},     {"City|Person", "CityPerson"}, {"a|ab", "ab"},
    {"(New)?Person", "Person"},    {"(New)?Person", "NewPerson"}, {"[^P].*", "Person"},
    {"org:[a-z]+", "org:company"}, {"org:[a-z]+", "org:Company"}, {"\\d{4}", "2024"},
    {"\\d{4}", "12345"},           {"x*", ""},                    {"(a)\\1", "aa"},
    {"(a)\\1", "ab"},              {"a.c", "a\nc"},               {"v1\\.2", "v1.2"},
    {"v1\\.2", "v1x2"},            {"Person$", "Person"},         {"^Person", "Person"},
    {"\\u0041", "A"},              {"[\\s]+", " \t"},             {"(?:ab)+", "ababab"},
    {"a(?=b)b", "ab"},             {"a+?", "aaa"},                {"\\bPerson\\b", "Person"},
};

TEST(UriPattern, MatchesOrdinaryPatternsAsAFullMatchOfStdRegex) {
    for (const Case& c : ordinary) {
        uri_pattern pattern(c.pattern);
        // The table holds no verdicts; std::regex supplies each one. "Pers" on "Person" must fail
        // because the whole subject has to match, and "a|ab" on "ab" must succeed by going on to
        // the second alternative.
        EXPECT_EQ(pattern.matches(c.subject), std::regex_match(c.subject, std::regex(c.pattern)))
            << "/" << c.pattern << "/ on '" << c.subject << "'";
    }
}

TEST(UriPattern, MatchesCodePointsOfUtf8) {
    uri_pattern any_three("...");
    // Three characters but four bytes, so a dot that took single bytes would leave one over.
    EXPECT_TRUE(any_three.matches("Zoë"));
    EXPECT_TRUE(uri_pattern("Z[öü]rich").matches("Zürich"));
    // The one dot cannot cover both letters of "ue".
    EXPECT_FALSE(uri_pattern("Z.rich").matches("Zuerich"));
}

// Shared by both failure tables; the compile test never reads the subject.
struct Failure {
    const char* pattern;
    std::string subject;
    const char* message;
};

TEST(UriPattern, RunawayPatternsAndBadSubjectsFailWithTheLibrarysMessage) {
    // In the first row the trailing "c" spoils the full match, so the ways of dividing the 25
    // letters are tried until the match limit stops it. The second row has no "y" or "z" to end
    // on, with the same effect. The last subject contains 0xff, a byte that never occurs in UTF-8.
    const Failure failures[] = {
        {"(a*)*b", std::string(25, 'a') + "bc", "regular expression match failed: match limit exceeded"},
        {"(x+x+)+[yz]", std::string(40, 'x'), "regular expression match failed: match limit exceeded"},
        {"(?:P|Q)*", std::string(1'000'000, 'P'), "regular expression match failed: heap limit exceeded"},
        {"P.*", "P\xff", "regular expression match failed: UTF-8 error: illegal byte (0xfe or 0xff)"},
    };
    for (const Failure& f : failures) {
        // Built outside the try block because these expressions must compile; only matching may
        // fail.
        uri_pattern pattern(f.pattern);
        try {
            (void)pattern.matches(f.subject);
            ADD_FAILURE() << "/" << f.pattern << "/ gave an answer";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), f.message) << "/" << f.pattern << "/";
        }
    }
}

// What std::regex cannot do at all: a long URI overflows its recursion.
TEST(UriPattern, LongUrisMatch) {
    const std::string uri(200'000, 'P');
    EXPECT_TRUE(uri_pattern("P.*").matches(uri));
    // The same expression exhausts the heap limit on a million letters above, but 50,000 must
    // still get an answer.
    EXPECT_TRUE(uri_pattern("(?:P|Q)*").matches(std::string(50'000, 'P')));
    // A long subject that does not match must give a plain false, not a limit error.
    EXPECT_FALSE(uri_pattern("P.*x").matches(uri));
}

TEST(UriPattern, ExpressionsThatDoNotCompileFailWithTheLibrarysMessage) {
    // Offsets count from zero and mark where parsing stopped: 4 and 7 are the ends of "[abc" and
    // "(Person", 5 is the closing brace of "a{2,1}", and 0 is the leading star.
    const Failure failures[] = {
        {"[abc", "", "regular expression error at offset 4: missing terminating ] for character class"},
        {"(Person", "", "regular expression error at offset 7: missing closing parenthesis"},
        {"a{2,1}", "", "regular expression error at offset 5: numbers out of order in {} quantifier"},
        {"*a", "", "regular expression error at offset 0: quantifier does not follow a repeatable item"},
    };
    for (const Failure& f : failures) {
        try {
            // Construction alone has to throw, so it sits inside the try block and nothing is
            // matched.
            uri_pattern pattern(f.pattern);
            ADD_FAILURE() << "/" << f.pattern << "/ compiled";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), f.message) << "/" << f.pattern << "/";
        }
    }
}

}  // namespace
