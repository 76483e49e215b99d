// Compile errors of rule files: every kind, with its line, column (in characters) and what
// the compiler expected; the line and column that concept references keep; and domain
// files, damaged or written before references kept their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/domain_compiler.h"
#include "rules/domain_format.h"
#include "rules/rule_set.h"

using namespace kelvra_engine::rules;

namespace {

// One rule text that must fail to compile, with what the thrown CompileError has to report about
// it.
struct ErrorCase {
    // Held as a std::string and not as a character pointer, because one row contains a NUL byte
    // and so gives its length of 38 explicitly, and another joins runs of 70 parentheses.
    std::string source;
    const char* kind;
    // Both count from 1. In `rule: { "a" } X;` the quoted text fills columns 9 to 11 and the brace
    // column 13, so the unexpected X is at 15.
    uint32_t line, column;
    // Looked up as a substring, so a row may give just the start of a long list, as "a part of
    // speech" does for 'prop'.
    const char* expected;  // a part of the "expected" text
    // Compared as a whole. Text taken from the source mostly stands in single quotes, while a
    // description such as "end of file" has none.
    const char* found;
};

// A missing piece at the end of the file is reported one column past the last character: `rule: {
// "a" } = X` has 17 characters, so the error is at 18. An error about a whole rule, such as one
// that annotates nothing, is reported where the rule starts, at 1:1. In the last row the 70
// parentheses begin at column 9 inside one capture; the capture and 63 groups use up the 64
// levels, so the 64th parenthesis is refused, at column 8 + 64 = 72.
const ErrorCase error_cases[] = {
    {"rules: { \"a\" } = X;", "syntax", 1, 1, "'rule:' or 'lexicon:'", "'rules'"},
    {"rule { \"a\" } = X;", "syntax", 1, 6, "':' after 'rule'", "'{'"},
    {"lexicon Paris = City;", "syntax", 1, 9, "':' after 'lexicon'", "'Paris'"},
    {"rule: { \"a\" } X;", "syntax", 1, 15, "'=' after a capture", "'X'"},
    {"rule: { \"a\" } = ;", "target", 1, 17, "a concept URI or ::python::module::function", "';'"},
    {"rule: { \"a\" = X;", "syntax", 1, 13, "a pattern element or '}'", "'='"},
    {"rule: { \"a\" } = X }", "syntax", 1, 19, "a pattern element or ';'", "'}'"},
    {"rule: { \"a\" } = X", "syntax", 1, 18, "';' at the end of the rule", "end of file"},
    {"rule: { \"a } = X;\nrule: { \"b\" } = Y;", "syntax", 1, 18, "'\"' to end the text", "end of line"},
    {"rule: { \"a\\q\" } = X;", "syntax", 1, 12, "'\\\"' or '\\\\' after a backslash", "'q'"},
    {"rule: { \"\" } = X;", "syntax", 1, 9, "a text with at least one token", "'\"\"'"},
    {"rule: { \"   \" } = X;", "syntax", 1, 9, "a text with at least one token", "'\"   \"'"},
    {"rule: { /[0-9/ } = X;", "regex", 1, 9, "a valid regular expression", "'/[0-9/'"},
    {"rule: { /a(b/ } = X;", "regex", 1, 9, "a valid regular expression", "'/a(b/'"},
    {"rule: { /ab } = X;", "syntax", 1, 19, "'/' to end the regular expression", "end of file"},
    {"rule: { // } = X;", "regex", 1, 9, "a regular expression between the slashes", "'//'"},
    {"rule: { [pos: Nom] } = X;", "part_of_speech", 1, 15, "a part of speech: Noun Prop Verb Aux Adj Adv Det Pron "
                                                             "Prep Conj Num Part Intj Punct Sym X", "'Nom'"},
    {"rule: { [pos: { Noun, prop }] } = X;", "part_of_speech", 1, 23, "a part of speech", "'prop'"},
    // Token tests, negation, repetition, context and targets.
    {"rule: { [lemmas: \"go\"] } = X;", "token_attribute", 1, 10, "a token attribute or flag: text: lower:",
     "'lemmas'"},
    {"rule: { [lemma \"go\"] } = X;", "syntax", 1, 16, "':' and a value after 'lemma'", "'\"'"},
    {"rule: { [digit: \"1\"] } = X;", "syntax", 1, 15, "',' or ']' after the flag 'digit'", "':'"},
    {"rule: { [lemma: go] } = X;", "syntax", 1, 17, "a quoted text", "'go'"},
    {"rule: { [lemma: \"go\" } = X;", "syntax", 1, 22, "',' or ']' in a token test", "'}'"},
    {"rule: { [length: x] } = X;", "syntax", 1, 18, "a length: 3, 2..5, 4.. or ..3", "'x'"},
    {"rule: { [length: 5..2] } = X;", "repetition", 1, 18, "a length range n..m with n at most m", "5..2"},
    {"rule: { \"a\"{5,2} } = X;", "repetition", 1, 12, "a repetition {n,m} with n at most m", "{5,2}"},
    {"rule: { \"a\"{0} } = X;", "repetition", 1, 12, "a repetition of at least one", "{0}, which matches nothing"},
    {"rule: { \"a\"{2000} } = X;", "repetition", 1, 12, "at most 1000 in a repetition", "a larger count"},
    {"rule: { \"a\"{2,x} } = X;", "syntax", 1, 15, "'}' to close the repetition {n,m}", "'x'"},
    {"rule: { ((\"a\"{1000}){1000}){1000} } = X;", "syntax", 1, 1, "a rule of at most 20000 steps", "a larger rule"},
    {"rule: { !_ } = X;", "syntax", 1, 9, "an element that some token does not match after '!'",
     "'!_', which matches nothing"},
    {"rule: { !!\"a\" } = X;", "syntax", 1, 10, "one '!' before an element", "'!'"},
    {"rule: { !{ \"a\" } = Y } = X;", "syntax", 1, 9, "a single-token element after '!'", "a capture"},
    {"rule: { !( \"a\" \"b\" ) } = X;", "syntax", 1, 9, "alternatives of one token each after '!'",
     "an alternative of another kind"},
    {"rule: < \"a\"+ > { \"b\" } = X;", "context", 1, 7, "a context of bounded length", "a repetition without bound"},
    {"rule: < { \"a\" } = Y > { \"b\" } = X;", "context", 1, 7, "a context without captures", "a capture"},
    {"rule: < \"a\" { \"b\" } = X;", "syntax", 1, 24, "a pattern element or '>'", "';'"},
    {"rule: { \"a\" } = X < \"b\" > \"c\";", "syntax", 1, 27, "';' at the end of the rule", "'\"'"},
    {"rule all { \"a\" } = X;", "syntax", 1, 10, "':' after 'rule all'", "'{'"},
    {"rule: { \"a\" } = X via python::m::f;", "target", 1, 23, "::python::module::function after 'via'", "'python'"},
    {"rule: { City(country: CH) } = X;", "syntax", 1, 23, "a quoted attribute value", "'CH'"},
    {"rule: { Noun } = X;", "syntax", 1, 9, "'(Noun)' for a token of that part of speech", "'Noun'"},
    {"rule: { } = X;", "syntax", 1, 9, "a pattern element", "'}'"},
    {"rule: { \"a\" ( ) } = X;", "syntax", 1, 15, "a pattern element", "')'"},
    {"rule: { ( \"a\" | ) } = X;", "syntax", 1, 17, "a pattern element", "')'"},
    {"rule: { ( \"a\" | \"b\" } = X;", "syntax", 1, 21, "a pattern element, '|' or ')'", "'}'"},
    {"rule: { \"a\" ) } = X;", "syntax", 1, 13, "a pattern element or '}'", "')'"},
    {"rule: { \"a\"+* } = X;", "syntax", 1, 13, "a pattern element or '}'", "'*'"},
    {"rule: { \"a\" }+ = X;", "syntax", 1, 14, "'=' after a capture", "'+'"},
    {"rule: { \"a\"", "syntax", 1, 12, "'}' to close the capture", "end of file"},
    {"rule: ( \"a\"", "syntax", 1, 12, "')' to close the group", "end of file"},
    {"rule: \"a\" (Noun);", "syntax", 1, 1, "a capture '{ ... } = target' in the rule", "a rule that annotates nothing"},
    {"rule: { \"a\" } = ::perl::m::f;", "target", 1, 17, "::python::module::function", "':'"},
    {"rule: { \"a\" } = ::python::m;", "target", 1, 28, "'::' between the Python module and function", "';'"},
    {"rule: { \"a\" } = ::python::::f;", "target", 1, 27, "a Python module name after ::python::", "':'"},
    {"rule: { \"a\" } = ::python::m::;", "target", 1, 30, "a Python function name", "';'"},
    {"rule: { \"a\" } = X(country: CH);", "syntax", 1, 28, "a quoted attribute value", "'CH'"},
    {"rule: { \"a\" } = X(country: \"CH\";", "syntax", 1, 32, "',' or ')' after an attribute", "';'"},
    {"rule: { \"a\" } = X(country: \"CH\", );", "syntax", 1, 34, "an attribute name", "')'"},
    {"lexicon: { } = X;", "syntax", 1, 12, "a lexicon entry", "'}'"},
    {"lexicon: { a b c = X;", "syntax", 1, 18, "',' or '}' after a lexicon entry", "'='"},
    {"lexicon: { a, , b } = X;", "syntax", 1, 15, "a lexicon entry or '}'", "','"},
    {"lexicon: { a, b } X;", "syntax", 1, 19, "'=' after the lexicon's entries", "'X'"},
    {"lexicon: { a } = X", "syntax", 1, 19, "';' at the end of the lexicon", "end of file"},
    {"lexicon: Paris, London = City;", "syntax", 1, 10, "'{' to open the lexicon's entries", "'Paris'"},
    {"lexicon: { \"\" } = X;", "syntax", 1, 12, "an entry with at least one token", "'\"\"'"},
    // Lines count from 1 and columns in characters, whatever their bytes.
    {"# places\nlexicon: { Zürich } = City;\nrule: { \"ä\" } = ;", "target", 3, 17,
     "a concept URI or ::python::module::function", "';'"},
    {"lexicon: { Zürich } = City;\nrule: { \"é\" \xff } = X;", "encoding", 2, 13, "UTF-8 text", "byte 0xFF"},
    {std::string("rule: { \"a\" } = X;\nrule: { \"b\0\" } = Y;", 38), "encoding", 2, 11,
     "text without NUL characters", "byte 0x00"},
    {"rule: { " + std::string(70, '(') + "\"a\"" + std::string(70, ')') + " } = X;", "syntax", 1, 72,
     "at most 64 nested groups and captures", "'('"},
};

}  // namespace

// Parsing alone has to find every error in the table, the invalid regular expressions included: no
// RuleSet is built here.
TEST(RuleErrors, EveryKindNamesItsPositionAndWhatWasExpected) {
    for (const ErrorCase& c : error_cases) {
        // A new source for each row, so that statements read before an error in one row cannot
        // reach the next.
        RuleSource source;
        try {
            parse_rules(c.source, "people.rules", analysis_tokens, source);
            // ADD_FAILURE records the failure and goes on, so one text that compiles by mistake
            // does not hide the rows after it.
            ADD_FAILURE() << "compiled: " << c.source;
        } catch (const CompileError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.source;
            EXPECT_EQ(e.file(), "people.rules");
            EXPECT_EQ(e.line(), c.line) << c.source;
            EXPECT_EQ(e.column(), c.column) << c.source;
            // The failure message prints the full expected text, since the row may hold only a
            // part of it.
            EXPECT_NE(e.expected().find(c.expected), std::string::npos) << c.source << "\nexpected: " << e.expected();
            EXPECT_EQ(e.found(), c.found) << c.source;
        }
    }
}

// Checks the whole JSON form of an error, and that a regex error carries one more key than a
// syntax error.
TEST(RuleErrors, TheJsonDocumentOfAnError) {
    RuleSource source;
    try {
        parse_rules("# people\nlexicon: { Paris } = City;\nrule: { (Prop)+ } ;", "people.rules", analysis_tokens, source);
        FAIL() << "compiled";
    } catch (const CompileError& e) {
        // Both sides are parsed before they are compared, so key order and spacing do not matter,
        // but a missing or additional key fails. A syntax error therefore has no "detail".
        EXPECT_EQ(nlohmann::json::parse(e.json()),
                  nlohmann::json::parse(R"({"error":"syntax","file":"people.rules","line":3,"column":19,
                      "expected":"'=' after a capture","found":"';'",
                      "message":"people.rules:3:19: expected '=' after a capture, found ';'"})"));
    }
    // The second error needs its own try block, because the first throw has already left the block
    // above.
    try {
        parse_rules("rule: { /a(/ } = X;", "r.rules", analysis_tokens, source);
        FAIL() << "compiled";
    } catch (const CompileError& e) {
        const auto json = nlohmann::json::parse(e.json());
        EXPECT_EQ(json["error"], "regex");
        // The detail is the regular expression library's own message, so a change of that
        // library's wording would show here.
        EXPECT_EQ(json["detail"], "missing ): a(");
    }
}

// Calling parse_rules again with the same source adds to it: the second file's rule comes after
// the first file's, and rules and lexicons are kept in separate lists.
TEST(RuleErrors, AFileThatCompilesGivesItsStatementsInOrder) {
    RuleSource source;
    parse_rules("lexicon: { a } = A;\nrule: { \"b\" } = B;", "one.rules", analysis_tokens, source);
    parse_rules("\n\nrule: { \"c\" } = C;", "two.rules", analysis_tokens, source);
    ASSERT_EQ(source.rules.size(), 2u);
    EXPECT_EQ(source.rules[1].origin.text(), "two.rules:3");
    // at() throws when the list is empty, so a lexicon that went missing fails the test instead of
    // reading out of bounds.
    EXPECT_EQ(source.lexicons.at(0).origin.text(), "one.rules:1");
}

// Where each concept reference was written, walked in source order.
void add_references(const Sequence& pattern, std::vector<std::string>& into) {
    // Each element is visited before its branches, and the branches from left to right, which
    // gives the order of the text. Captures and groups both keep their content in branches, so one
    // recursion reaches references at any depth.
    for (const Element& e : pattern) {
        if (e.kind == Element::Kind::concept_ref)
            into.push_back(e.text + "@" + std::to_string(e.line) + ":" + std::to_string(e.column));
        for (const Sequence& branch : e.branches) add_references(branch, into);
    }
}

// Joins the references of all rules, in rule order, as "name@line:column". Only rule patterns are
// walked, so lexicons add nothing.
std::vector<std::string> references(const RuleSource& source) {
    std::vector<std::string> found;
    for (const Rule& rule : source.rules) add_references(rule.pattern, found);
    return found;
}

// Only names used as pattern elements count: targets such as Place or Who do not appear in the
// expected lists.
TEST(RuleSources, ConceptReferencesKeepTheirLineAndColumn) {
    struct Row {
        const char* rules;
        std::vector<std::string> references;
    };
    // In the second row the quoted "für" fills columns 37 to 41, so Country is at 43. Counted in
    // bytes it would be at 44, because ü takes two bytes in UTF-8.
    const Row rows[] = {
        {"rule: { \"in\" City } = Place;", {"City@1:14"}},
        // Inside captures and groups, after a quantifier, on later lines, in characters.
        {"# comment\nrule: { { Person+ } = Who ( Title | \"für\" Country )? } = X;",
         {"Person@2:11", "Title@2:29", "Country@2:43"}},
        {"rule: { \"Zürich\" Canton } = X;\nrule:\n  { org:Company.v2 } = Y;", {"Canton@1:18", "org:Company.v2@3:5"}},
        // A part-of-speech name inside parentheses is no concept reference.
        {"rule: { (Noun | Prop) Thing } = X;", {"Thing@1:23"}},
    };
    for (const Row& row : rows) {
        RuleSource source;
        parse_rules(row.rules, "r.rules", analysis_tokens, source);
        EXPECT_EQ(references(source), row.references) << row.rules;
    }
}

// A domain file survives its round trip, and a damaged one says what is wrong with it.
TEST(DomainFiles, RoundTripAndDamage) {
    // The source uses as many features of the language as fit into three statements, since a round
    // trip only proves something about what is in it: attributes, nested captures, repetitions,
    // token tests, negation, contexts and both forms of Python target.
    RuleSource source;
    parse_rules("lexicon: { New York } = City(country: \"US\");\n"
                "rule: { { (Prop)+ } = ::python::m.n::f ( \"Inc\" | /Ltd/ )? City* } = Company;\n"
                "rule all: < City(!country: { \"US\", \"CA\" }) > { [lemma: \"go\", !punct, length: 2..5, lower] _{2,} !\"x\"i"
                " !(\"a\" | (Noun)){,3} } = Trip(by: \"air\") via ::python::m::trip < !City >;",
                "a.rules", analysis_tokens, source);
    // The last list names what the targets place. The Python target without a name of its own
    // counts under its function name, f, while the one written with "via" counts as Trip.
    const std::string written = domain_file_json(source, {"a", {"a.rules"}, {"City", "f", "Company", "Trip"}});
    DomainFileFacts facts;
    // Reading also fills the facts, which the next write needs to give the same name and lists
    // back.
    const RuleSource read = read_domain_file_json(written, facts);
    EXPECT_EQ(facts.name, "a");
    // Comparing the two written texts checks reader and writer together without a comparison of
    // RuleSource objects: a field that is written but lost on reading would make them differ.
    EXPECT_EQ(domain_file_json(read, facts), written);

    // A complete damaged file and a part of the message that reading it must give.
    struct Damage {
        std::string file;
        const char* message;
    };
    const auto json = nlohmann::json::parse(written);
    // Takes a function that spoils one thing and returns the resulting file text. The function
    // must take its argument by reference, or its change would be lost.
    auto changed = [&](auto&& change) {
        // Works on a copy, so each damage starts from the valid document and a row has one fault
        // to report.
        auto copy = json;
        change(copy);
        return copy.dump();
    };
    // Pattern element 0 of rule 0 is the outer capture of the Company rule. Its content is the
    // inner capture, the optional group and `City*`, so capture[2] is the concept reference whose
    // line and column the last rows spoil. Putting "not" on the capture fails because a negated
    // element has to stand for one token.
    const Damage damages[] = {
        {"{", "not JSON"},
        {"[]", "not a kelvra domain file"},
        {changed([](auto& j) { j["version"] = 3; }), "format version 3 is not a version that this engine reads (1 to 2)"},
        {changed([](auto& j) { j["rules"][0]["pattern"][0] = {{"token", {{{"field", "lemmas"}}}}}; }),
         "unknown token attribute \"lemmas\""},
        {changed([](auto& j) { j["rules"][0]["pattern"][0] = {{"wildcard", true}, {"repeat", "range"}, {"least", 3}, {"most", 2}}; }),
         "a repetition that matches nothing"},
        {changed([](auto& j) { j["rules"][0]["pattern"][0] = {{"literal", "a"}, {"case", "upper"}}; }),
         "unknown case \"upper\""},
        {changed([](auto& j) { j["rules"][0]["pattern"][0]["not"] = true; }),
         "a negated pattern element that is not one token"},
        {changed([](auto& j) { j.erase("rules"); }), "the file has no \"rules\""},
        {changed([](auto& j) { j["rules"][0]["pattern"][0] = {{"pos", "Nom"}}; }), "unknown part of speech \"Nom\""},
        {changed([](auto& j) { j["rules"][0]["pattern"] = nlohmann::json::array(); }), "a pattern is empty"},
        {changed([](auto& j) { j["rules"][0]["pattern"][0] = {{"what", 1}}; }), "a pattern element of no known kind"},
        {changed([](auto& j) { j["lexicons"][0]["entries"][0] = {""}; }), "a lexicon entry holds an empty text"},
        {changed([](auto& j) { j["rules"][0]["line"] = "one"; }), "a rule's line is not a number"},
        {changed([](auto& j) { j["rules"][0]["pattern"][0]["capture"][2]["column"] = -3; }),
         "a concept's column is not a number from 0 to 4294967295 but the number -3"},
        {changed([](auto& j) { j["rules"][0]["pattern"][0]["capture"][2]["line"] = 1.5; }),
         "a concept's line is not a number"},
    };
    // Every damage has to surface as a std::runtime_error. Another exception type would leave the
    // loop and end the test.
    for (const Damage& d : damages) {
        try {
            read_domain_file_json(d.file, facts);
            ADD_FAILURE() << "read: " << d.file;
        } catch (const std::runtime_error& e) {
            // Only a part of the message is compared, so the reader is free to put more text
            // around it.
            EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
        }
    }
    // A regex that no longer compiles is found when the set is built.
    const std::string bad_regex =
        changed([](auto& j) { j["rules"][0]["pattern"][0] = {{"regex", "a("}}; });
    EXPECT_THROW(RuleSet(read_domain_file_json(bad_regex, facts)), CompileError);
}

// Concept references keep their place in the file; files written before they did still read.
// Files of the first version decided the case of each token of a quoted text by its own
// spelling, and keep matching that way.
TEST(DomainFiles, VersionOneFilesMatchAsTheyDid) {
    // Turns a file of the current version into one of version 1, then checks how the reader sets
    // each token's case.
    RuleSource source;
    parse_rules("rule: { \"New york\" } = R;", "a.rules", analysis_tokens, source);
    auto json = nlohmann::json::parse(domain_file_json(source, {"a", {"a.rules"}, {"R"}}));
    // The quoted text became a group with one branch that holds its two tokens, inside the rule's
    // capture. This is a reference into the JSON, so the erasing below changes the document that
    // is read back.
    auto& words = json["rules"][0]["pattern"][0]["capture"][0]["group"][0];
    // The word "york" is in lower case, but the text it belongs to has a capital, so it too
    // matches exactly.
    EXPECT_EQ(words[1]["case"], "exact");  // one rule for the whole text now
    // The number and the "case" keys have to go together: without the keys, the reader falls back
    // on the spelling of each token because the version is 1.
    json["version"] = 1;
    for (auto& word : words) word.erase("case");
    DomainFileFacts facts;
    const RuleSource read = read_domain_file_json(json.dump(), facts);
    // Follows the same path as the JSON above: the capture, its content, the group in it, and the
    // group's only branch.
    const Sequence& read_words = read.rules[0].pattern[0].branches[0][0].branches[0];
    // ASSERT stops the test here if the count is wrong, before the two elements are indexed.
    ASSERT_EQ(read_words.size(), 2u);
    // "New" has a capital and stays exact, while "york" on its own is in lower case and so matches
    // any case.
    EXPECT_FALSE(read_words[0].any_case);
    EXPECT_TRUE(read_words[1].any_case);
}

// Checks the written form of the positions, that they are read back, and what a reference without
// a position becomes.
TEST(DomainFiles, ConceptReferencesKeepTheirPlace) {
    RuleSource source;
    // In the second line the quoted "in" fills columns 9 to 12 and the parenthesis is at 14, so
    // City is at 16 and Town at 23.
    parse_rules("lexicon: { Paris } = City;\nrule: { \"in\" ( City | Town ) } = Place;", "p.rules", analysis_tokens,
                source);
    const std::string written = domain_file_json(source, {"p", {"p.rules"}, {"City", "Place"}});
    const auto json = nlohmann::json::parse(written);
    // Element 1 of the capture is the group, written as a list of branches that are lists of
    // elements. The equality also shows that an element without a quantifier or negation gets no
    // keys for them.
    EXPECT_EQ(json["rules"][0]["pattern"][0]["capture"][1]["group"],
              nlohmann::json::parse(R"([[{"concept": "City", "line": 2, "column": 16}],
                                        [{"concept": "Town", "line": 2, "column": 23}]])"));
    DomainFileFacts facts;
    EXPECT_EQ(references(read_domain_file_json(written, facts)), (std::vector<std::string>{"City@2:16", "Town@2:23"}));

    auto older = json;
    // Removes the position from the single element of each branch, as in a file written before
    // positions were kept.
    for (auto& branch : older["rules"][0]["pattern"][0]["capture"][1]["group"]) {
        branch[0].erase("line");
        branch[0].erase("column");
    }
    // A missing position reads as 0:0 and not as an error. Lines and columns count from 1, so 0
    // cannot be mistaken for a real place.
    EXPECT_EQ(references(read_domain_file_json(older.dump(), facts)), (std::vector<std::string>{"City@0:0", "Town@0:0"}));
}

// The nesting that the loader accepts holds the deepest pattern that the compiler writes.
TEST(DomainFiles, TheDeepestPatternThatCompilesAlsoLoads) {
    // Wraps a capture in the given number of groups and the result in one more capture, so the
    // nesting is groups + 2. Both targets have an attribute, so that the JSON a target needs comes
    // on top of the depth of the pattern itself.
    const auto nested = [](int groups) {
        std::string pattern = R"({ "a" } = ::python::m::f(k: "v"))";
        for (int i = 0; i < groups; ++i) pattern = "( " + pattern + R"( | "b" )+)";
        return "rule: { " + pattern + R"( } = X(k: "v");)";
    };
    // Two sources, so that the parse that fails cannot touch the one that is written out below.
    RuleSource deepest, deeper;
    // The two captures take two levels, so this many groups reaches the limit exactly, and one
    // group more must be refused.
    parse_rules(nested(deepest_nesting - 2), "d.rules", analysis_tokens, deepest);
    EXPECT_THROW(parse_rules(nested(deepest_nesting - 1), "d.rules", analysis_tokens, deeper), CompileError);
    const std::string written = domain_file_json(deepest, {"d", {"d.rules"}, {"X", "f"}});
    DomainFileFacts facts;
    // The reader has a nesting limit of its own. If it were lower than what the compiler can
    // write, this read would throw.
    EXPECT_EQ(domain_file_json(read_domain_file_json(written, facts), facts), written);
}
