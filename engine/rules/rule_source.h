// The rule language as written: the syntax tree of rule files, and the parser that builds it.
#pragma once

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

// What a capture or lexicon annotates: a concept URI, or a Python function whose name
// becomes the URI of the concept it is called for.
struct Target {
    std::string uri;
    std::string module;  // set for ::python::module::function
    std::string function;
    std::vector<Attribute> attributes;
    bool python() const { return !module.empty(); }
};

struct Element;
using Sequence = std::vector<Element>;

struct Element {
    enum class Kind : uint8_t {
        literal,       // "Inc": a token with that literal; `text` is one token
        pos,           // (Prop)
        regex,         // /[0-9]+/: the token's whole literal matches
        concept_ref,   // City: a concept already in the sentence, over its whole span
        capture,       // { ... } = target: one branch
        group,         // ( a | b ): one branch per alternative
    };
    enum class Repeat : uint8_t { once, optional, any, some };  // none, ?, *, +

    Kind kind = Kind::literal;
    Repeat repeat = Repeat::once;
    Pos pos = Pos::X;
    std::string text;
    std::vector<Sequence> branches;
    Target target;
    // Where a concept reference was written (column in characters, from 1), so that one
    // that nothing makes can be named; 0 for other kinds and in domain files that kept none.
    uint32_t line = 0;
    uint32_t column = 0;
};

struct Rule {
    Origin origin;
    Sequence pattern;
};

struct Lexicon {
    Origin origin;
    std::vector<std::vector<std::string>> entries;  // each entry as the tokens it matches
    Target target;
};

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
