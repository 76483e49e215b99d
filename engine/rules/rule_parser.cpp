// The parser of rule files: recursive descent over the text, with the line and column of
// every error.
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "rule_source.h"
#include "text/utf8.h"

namespace kelvra_engine::rules {
namespace {

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

bool identifier_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identifier_char(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }
bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool uri_start(char c) { return identifier_start(c) || non_ascii(c); }
bool uri_char(char c) { return uri_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '/'; }
// Inside a URI only: "org:Company", "v1.2"; a URI never ends with them.
bool uri_joiner(char c) { return c == ':' || c == '.'; }

std::string all_pos_names() {
    std::string names;
    for (int p = 0; p <= static_cast<int>(Pos::X); ++p) {
        if (!names.empty()) names += ' ';
        names += pos_name(static_cast<Pos>(p));
    }
    return names;
}

bool has_capture(const Sequence& sequence) {
    for (const Element& e : sequence) {
        if (e.kind == Element::Kind::capture) return true;
        for (const Sequence& branch : e.branches)
            if (has_capture(branch)) return true;
    }
    return false;
}

class Parser {
public:
    Parser(std::string_view text, const std::string& file, const Tokenizer& tokenize, RuleSource& into)
        : text_(text), file_(file), tokenize_(tokenize), into_(into) {}

    void parse_file() {
        check_encoding();
        skip();
        while (!at_end()) {
            const Position start = here();
            const std::string_view word = peek_identifier();
            if (word != "rule" && word != "lexicon") fail("syntax", "'rule:' or 'lexicon:'");
            advance(word.size());
            skip();
            if (peek() != ':') fail("syntax", "':' after '" + std::string(word) + "'");
            advance(1);
            if (word == "rule")
                parse_rule(start);
            else
                parse_lexicon(start);
            skip();
        }
    }

private:
    struct Position {
        size_t offset;
        uint32_t line;
        size_t line_start;
    };

    // --- the text -----------------------------------------------------------------------

    bool at_end() const { return offset_ >= text_.size(); }
    char peek(size_t ahead = 0) const {
        return offset_ + ahead < text_.size() ? text_[offset_ + ahead] : '\0';
    }
    bool starts_with(std::string_view prefix) const {
        return text_.substr(offset_).substr(0, prefix.size()) == prefix;
    }
    void advance(size_t bytes) {
        for (size_t end = std::min(offset_ + bytes, text_.size()); offset_ < end; ++offset_)
            if (text_[offset_] == '\n') {
                ++line_;
                line_start_ = offset_ + 1;
            }
    }
    Position here() const { return {offset_, line_, line_start_}; }
    void go_back(const Position& p) {
        offset_ = p.offset;
        line_ = p.line;
        line_start_ = p.line_start;
    }
    uint32_t column(const Position& p) const {
        return static_cast<uint32_t>(count_code_points(text_.substr(p.line_start, p.offset - p.line_start))) + 1;
    }

    // White space and comments, which may stand between any two parts of a statement.
    void skip() {
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                advance(1);
            } else if (c == '#') {
                while (!at_end() && peek() != '\n') advance(1);
            } else {
                break;
            }
        }
    }

    std::string_view peek_identifier() const {
        size_t end = offset_;
        if (end < text_.size() && identifier_start(text_[end]))
            while (end < text_.size() && identifier_char(text_[end])) ++end;
        return text_.substr(offset_, end - offset_);
    }

    std::string identifier() {
        const std::string_view word = peek_identifier();
        advance(word.size());
        return std::string(word);
    }

    // What stands at the current position, for "found" in messages.
    std::string found() const {
        if (at_end()) return "end of file";
        const char c = peek();
        if (c == '\n' || c == '\r') return "end of line";
        if (uri_char(c) || (c >= '0' && c <= '9')) {
            size_t end = offset_;
            while (end < text_.size() && end - offset_ < 32 &&
                   (uri_char(text_[end]) ||
                    (uri_joiner(text_[end]) && end + 1 < text_.size() && uri_char(text_[end + 1]))))
                ++end;
            return in_quotes(utf8_prefix(text_.substr(offset_, end - offset_), 32));
        }
        const size_t length = std::max<size_t>(1, utf8_sequence_length(text_.substr(offset_)));
        return in_quotes(text_.substr(offset_, length));
    }

    [[noreturn]] void fail_at(const Position& p, const std::string& kind, const std::string& expected,
                              const std::string& found_text, const std::string& detail = "") const {
        throw CompileError(kind, file_, p.line, column(p), expected, found_text, detail);
    }
    [[noreturn]] void fail(const std::string& kind, const std::string& expected) const {
        fail_at(here(), kind, expected, found());
    }
    void expect(char c, const std::string& expected) {
        skip();
        if (peek() != c || at_end()) fail("syntax", expected);
        advance(1);
    }

    void check_encoding() {
        size_t bad = first_invalid_utf8(text_);
        std::string expected = "UTF-8 text";
        if (const size_t nul = text_.find('\0'); nul < bad) {
            bad = nul;
            expected = "text without NUL characters";
        }
        if (bad == std::string_view::npos) return;
        advance(bad);
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text_[bad]));
        fail_at(here(), "encoding", expected, std::string("byte ") + byte);
    }

    // --- statements ---------------------------------------------------------------------

    void parse_rule(const Position& start) {
        Rule rule{{file_, start.line}, parse_sequence(";", "a pattern element or ';'", 0)};
        if (at_end()) fail("syntax", "';' at the end of the rule");
        if (!has_capture(rule.pattern))
            fail_at(start, "syntax", "a capture '{ ... } = target' in the rule",
                    "a rule that annotates nothing");
        advance(1);
        into_.rules.push_back(std::move(rule));
    }

    void parse_lexicon(const Position& start) {
        Lexicon lexicon{{file_, start.line}, {}, {}};
        expect('{', "'{' to open the lexicon's entries");
        for (;;) {
            skip();
            if (peek() == '}' && !at_end()) {
                if (lexicon.entries.empty()) fail("syntax", "a lexicon entry");
                advance(1);
                break;
            }
            const Position at = here();
            std::string entry;
            if (peek() == '"' && !at_end())
                entry = quoted_text();
            else if (bare_entry_char(peek()) && !at_end())
                entry = bare_entry();
            else
                fail("syntax", "a lexicon entry or '}'");
            lexicon.entries.push_back(tokens_of(entry, at, "an entry"));
            skip();
            if (peek() == ',' && !at_end())
                advance(1);
            else if (peek() != '}' || at_end())
                fail("syntax", "',' or '}' after a lexicon entry");
        }
        expect('=', "'=' after the lexicon's entries");
        lexicon.target = parse_target();
        expect(';', "';' at the end of the lexicon");
        into_.lexicons.push_back(std::move(lexicon));
    }

    static bool bare_entry_char(char c) {
        return c != ',' && c != '}' && c != '{' && c != '"' && c != ';' && c != '=' && c != '#' &&
               c != '\n' && c != '\r';
    }

    // Up to the next ',' or '}' on the line, trailing white space left out.
    std::string bare_entry() {
        const size_t begin = offset_;
        while (!at_end() && bare_entry_char(peek())) advance(1);
        std::string_view entry = text_.substr(begin, offset_ - begin);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        return std::string(entry);
    }

    std::vector<std::string> tokens_of(const std::string& text, const Position& at, const char* what) {
        std::vector<std::string> tokens = tokenize_(text);
        if (tokens.empty())
            fail_at(at, "syntax", std::string(what) + " with at least one token", in_quotes("\"" + text + "\""));
        return tokens;
    }

    // --- patterns -----------------------------------------------------------------------

    // Elements up to one of the `ends` characters (or the end of the text), which is not consumed.
    // Directly inside parentheses, part-of-speech names stand for themselves: (Noun | Prop).
    Sequence parse_sequence(std::string_view ends, const std::string& expected, int depth,
                            bool pos_names = false) {
        Sequence sequence;
        for (;;) {
            skip();
            if (at_end() || ends.find(peek()) != std::string_view::npos) break;
            sequence.push_back(parse_element(expected, depth, pos_names));
        }
        if (sequence.empty()) fail("syntax", "a pattern element");
        return sequence;
    }

    Element parse_element(const std::string& expected, int depth, bool pos_names) {
        const Position at = here();
        const char c = peek();
        Element element;
        if (c == '"') {
            std::vector<std::string> tokens = tokens_of(quoted_text(), at, "a text");
            if (tokens.size() == 1) {
                element.text = std::move(tokens.front());
            } else {
                // "New York" stands for the tokens "New" "York".
                element.kind = Element::Kind::group;
                Sequence words;
                for (std::string& token : tokens) words.push_back({.text = std::move(token)});
                element.branches.push_back(std::move(words));
            }
        } else if (c == '/') {
            element.kind = Element::Kind::regex;
            element.text = regex_text();
        } else if (c == '(') {
            check_depth(depth);
            element = parse_parenthesis(depth);
        } else if (c == '{') {
            check_depth(depth);
            element = parse_capture(depth);
        } else if (uri_start(c)) {
            element.kind = Element::Kind::concept_ref;
            element.text = uri();
            if (const auto pos = pos_from_name(element.text); pos && pos_names) {
                element.kind = Element::Kind::pos;
                element.pos = *pos;
            } else if (pos) {
                fail_at(at, "syntax", "'(" + element.text + ")' for a token of that part of speech",
                        in_quotes(element.text));
            } else {
                element.line = at.line;
                element.column = column(at);
            }
        } else {
            fail("syntax", expected);
        }
        skip();
        switch (peek()) {
            case '?': element.repeat = Element::Repeat::optional; break;
            case '*': element.repeat = Element::Repeat::any; break;
            case '+': element.repeat = Element::Repeat::some; break;
            default: return element;
        }
        advance(1);
        return element;
    }

    void check_depth(int depth) const {
        if (depth >= deepest_nesting)
            fail("syntax", "at most " + std::to_string(deepest_nesting) + " nested groups and captures");
    }

    // (Pos), or a group of alternatives.
    Element parse_parenthesis(int depth) {
        advance(1);
        const Position inside = here();
        skip();
        const Position word_at = here();
        const std::string word = identifier();
        skip();
        if (!word.empty() && peek() == ')') {
            const auto pos = pos_from_name(word);
            if (!pos)
                fail_at(word_at, "part_of_speech", "a part of speech: " + all_pos_names(), in_quotes(word));
            advance(1);
            Element element;
            element.kind = Element::Kind::pos;
            element.pos = *pos;
            return element;
        }
        go_back(inside);
        Element group;
        group.kind = Element::Kind::group;
        for (;;) {
            group.branches.push_back(parse_sequence("|)", "a pattern element, '|' or ')'", depth + 1, true));
            if (at_end()) fail("syntax", "')' to close the group");
            const char end = peek();
            advance(1);
            if (end == ')') return group;
        }
    }

    Element parse_capture(int depth) {
        advance(1);
        Element capture;
        capture.kind = Element::Kind::capture;
        capture.branches.push_back(parse_sequence("}", "a pattern element or '}'", depth + 1));
        if (at_end()) fail("syntax", "'}' to close the capture");
        advance(1);
        expect('=', "'=' after a capture");
        capture.target = parse_target();
        return capture;
    }

    std::string uri() {
        const size_t begin = offset_;
        while (!at_end() && (uri_char(peek()) || (uri_joiner(peek()) && uri_char(peek(1)))))
            advance(1);
        return std::string(text_.substr(begin, offset_ - begin));
    }

    Target parse_target() {
        skip();
        Target target;
        if (starts_with("::")) {
            if (!starts_with("::python::")) fail("target", "::python::module::function");
            advance(10);
            target.module = identifier();
            while (!target.module.empty() && peek() == '.' && identifier_start(peek(1))) {
                advance(1);
                target.module += "." + identifier();
            }
            if (target.module.empty()) fail("target", "a Python module name after ::python::");
            if (!starts_with("::")) fail("target", "'::' between the Python module and function");
            advance(2);
            target.function = identifier();
            if (target.function.empty()) fail("target", "a Python function name");
            target.uri = target.function;
        } else if (uri_start(peek()) && !at_end()) {
            target.uri = uri();
        } else {
            fail("target", "a concept URI or ::python::module::function");
        }
        if (at_attributes()) parse_attributes(target);
        return target;
    }

    // "(key: ..." after a target: its attributes, not a group or part of speech that follows.
    bool at_attributes() {
        const Position start = here();
        skip();
        bool attributes = false;
        if (peek() == '(') {
            advance(1);
            skip();
            attributes = !identifier().empty() && (skip(), peek() == ':') && peek(1) != ':';
        }
        go_back(start);
        return attributes;
    }

    void parse_attributes(Target& target) {
        expect('(', "'('");
        for (;;) {
            skip();
            Attribute attribute;
            attribute.key = identifier();
            if (attribute.key.empty()) fail("syntax", "an attribute name");
            expect(':', "':' after the attribute name");
            skip();
            if (peek() != '"' || at_end()) fail("syntax", "a quoted attribute value");
            attribute.value = quoted_text();
            target.attributes.push_back(std::move(attribute));
            skip();
            if (peek() == ',' && !at_end()) {
                advance(1);
                continue;
            }
            expect(')', "',' or ')' after an attribute");
            return;
        }
    }

    // "text" with \" and \\ as its only escapes; on one line.
    std::string quoted_text() {
        advance(1);
        std::string text;
        for (;;) {
            if (at_end() || peek() == '\n' || peek() == '\r') fail("syntax", "'\"' to end the text");
            const char c = peek();
            if (c == '"') {
                advance(1);
                return text;
            }
            if (c == '\\') {
                advance(1);
                if (peek() != '"' && peek() != '\\') fail("syntax", "'\\\"' or '\\\\' after a backslash");
            }
            text += peek();
            advance(1);
        }
    }

    // /regex/ with \/ for a slash; checked here so that its error has its position.
    std::string regex_text() {
        const Position at = here();
        advance(1);
        std::string regex;
        for (;;) {
            if (at_end() || peek() == '\n' || peek() == '\r')
                fail("syntax", "'/' to end the regular expression");
            const char c = peek();
            if (c == '/') break;
            if (c == '\\' && peek(1) == '/') {
                advance(1);
            } else if (c == '\\' && !at_end()) {
                regex += c;
                advance(1);
                if (at_end() || peek() == '\n') continue;
            }
            regex += peek();
            advance(1);
        }
        advance(1);
        if (regex.empty()) fail_at(at, "regex", "a regular expression between the slashes", "'//'");
        RE2::Options options;
        options.set_log_errors(false);
        const RE2 compiled(regex, options);
        if (!compiled.ok())
            fail_at(at, "regex", "a valid regular expression", in_quotes("/" + regex + "/"), compiled.error());
        return regex;
    }

    std::string_view text_;
    const std::string& file_;
    const Tokenizer& tokenize_;
    RuleSource& into_;
    size_t offset_ = 0;
    uint32_t line_ = 1;
    size_t line_start_ = 0;
};

}  // namespace

CompileError::CompileError(std::string kind, std::string file, uint32_t line, uint32_t column,
                           std::string expected, std::string found, std::string detail)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) +
                         ": expected " + expected + ", found " + found +
                         (detail.empty() ? "" : " (" + detail + ")")),
      kind_(std::move(kind)),
      file_(std::move(file)),
      line_(line),
      column_(column),
      expected_(std::move(expected)),
      found_(std::move(found)),
      detail_(std::move(detail)) {}

std::string CompileError::json() const {
    nlohmann::ordered_json error{{"error", kind_},  {"file", file_},         {"line", line_},
                                 {"column", column_}, {"expected", expected_}, {"found", found_},
                                 {"message", what()}};
    if (!detail_.empty()) error["detail"] = detail_;
    return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void parse_rules(std::string_view text, const std::string& file, const Tokenizer& tokenize,
                 RuleSource& into) {
    Parser(text, file, tokenize, into).parse_file();
}

}  // namespace kelvra_engine::rules
