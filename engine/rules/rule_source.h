// The rule language as written: the syntax tree of rule files, and the parser that builds it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/part_of_speech.h"

namespace kelvra_engine::rules {

// Where a rule or lexicon was written: "people.rules:12" in messages.
struct Origin {
    std::string file;
    uint32_t line = 0;
    std::string text() const { return file + ":" + std::to_string(line); }
};

struct Attribute {
    std::string key;
    std::string value;
};

// What a capture or lexicon annotates: a concept URI, or a Python function called for the
// concept, which is named after the function unless named before it (`Version via
// ::python::m::f`).
struct Target {
    std::string uri;
    std::string module;  // set for ::python::module::function
    std::string function;
    std::vector<Attribute> attributes;
    bool python() const { return !module.empty(); }
};

struct Element;
using Sequence = std::vector<Element>;

// The flags a token test may name: `[digit]`, `[!punct]`.
inline constexpr std::array<std::string_view, 11> token_flags{
    "number", "digit", "alpha", "punct", "symbol", "title", "upper", "lower", "like_number", "like_email", "like_url"};

// Case, one rule for lexicon entries and quoted literals alike: written all in lower case
// they match any case; written with a capital anywhere they match that spelling only.
bool matches_any_case(std::string_view written);

// One condition of a token test `[ ... ]`, as written: `lemma: "go"`, `lower: { "a", "an" }`,
// `length: 2..5`, `pos: { Noun, Prop }`, a flag such as `digit`, each negated by a leading
// `!`. Texts follow the case rule of literals; `lower` compares lower-case forms.
struct TokenCondition {
    std::string field;                // text lower lemma stem shape length pos, or a flag's name
    std::vector<std::string> values;  // one or more (a set); none for a flag or a length
    uint32_t least = 0, most = UINT32_MAX;  // length: the range, ends included
    bool negated = false;
};

// A condition on a concept element's attributes: `City(country: "CH")`, `City(!country: "CH")`.
struct AttributeCondition {
    std::string key;
    std::vector<std::string> values;  // the attribute has one of them
    bool negated = false;
    bool operator==(const AttributeCondition&) const = default;
};

struct Element {
    enum class Kind : uint8_t {
        literal,       // "Inc": a token with that literal; `text` is one token
        pos,           // (Prop)
        regex,         // /[0-9]+/: the token's whole literal matches
        concept_ref,   // City: a concept already in the sentence, over its whole span
        capture,       // { ... } = target: one branch
        group,         // ( a | b ): one branch per alternative
        token,         // [ conditions ]: a token that meets them all
        wildcard,      // _: any token
    };
    // none, ?, *, +, and {least,most} (`most` none_most for no bound)
    enum class Repeat : uint8_t { once, optional, any, some, range };
    static constexpr uint32_t none_most = UINT32_MAX;

    Kind kind = Kind::literal;
    Repeat repeat = Repeat::once;
    uint32_t least = 1, most = 1;  // range only
    // A token that the element does not match: literals, parts of speech, regular
    // expressions, token tests, groups of those; for a concept, a token outside every
    // concept with that URI.
    bool negated = false;
    // Literals: whether they match in any case, decided once for a quoted text of several
    // tokens by the case rule, or by a trailing `i`.
    bool any_case = false;
    Pos pos = Pos::X;
    std::string text;
    std::vector<Sequence> branches;
    Target target;
    std::vector<TokenCondition> conditions;      // token
    std::vector<AttributeCondition> attributes;  // concept_ref
    // Where a concept reference was written (column in characters, from 1), so that one
    // that nothing makes can be named; 0 for other kinds and in domain files that kept none.
    uint32_t line = 0;
    uint32_t column = 0;
};

struct Rule {
    Origin origin;
    Sequence pattern;
    // Context that must stand right before and after a match without being part of it:
    // `< "Dr." > { (Prop)+ } = Name < "said" >`. Bounded in length, without captures.
    Sequence before, after;
    // `rule all:` every start's longest match, overlapping ones included.
    bool all_matches = false;
};

struct Lexicon {
    Origin origin;
    std::vector<std::vector<std::string>> entries;  // each entry as the tokens it matches
    Target target;
};

// Whether a name is a token attribute that takes a value (`lemma`, `length`, ...), and
// whether a written condition is a flag: `[lower]` alone is the flag, `[lower: "x"]`
// compares the lower-case form.
bool token_field(std::string_view name);
bool is_flag_condition(const TokenCondition& condition);

// An element that matches exactly one token by a test of its own, which '!' may turn round
// inside a group of alternatives.
bool one_token(const Element& e);

// Rule files in the order they were read: lexicons and rules each in file order.
struct RuleSource {
    std::vector<Lexicon> lexicons;
    std::vector<Rule> rules;
};

// A rule file that cannot be compiled: where, and what the compiler expected there.
class CompileError : public std::runtime_error {
public:
    CompileError(std::string kind, std::string file, uint32_t line, uint32_t column,
                 std::string expected, std::string found, std::string detail = "");
    const std::string& kind() const { return kind_; }  // "syntax", "regex", "part_of_speech", ...
    const std::string& file() const { return file_; }
    uint32_t line() const { return line_; }
    uint32_t column() const { return column_; }  // in characters, from 1
    const std::string& expected() const { return expected_; }
    const std::string& found() const { return found_; }
    // {"error": kind, "file", "line", "column", "expected", "found", "message"[, "detail"]}
    std::string json() const;

private:
    std::string kind_, file_;
    uint32_t line_, column_;
    std::string expected_, found_, detail_;
};

// Splits a literal or lexicon entry into the tokens that analysis would make of it.
using Tokenizer = std::function<std::vector<std::string>(std::string_view text)>;

// Parses one rule file and appends what it holds to `into`. Throws CompileError.
void parse_rules(std::string_view text, const std::string& file, const Tokenizer& tokenize,
                 RuleSource& into);

// Nesting of groups and captures that a rule may have: deeper is refused, so that neither
// the compiler nor the loader recurses without bound.
inline constexpr int deepest_nesting = 64;

}  // namespace kelvra_engine::rules
