// The parser of rule files: recursive descent over the text, with the line and column of
// every error.
#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "rule_source.h"

namespace kelvra_engine::rules {
namespace {

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// The ranges are spelled out for ASCII, so a rule file reads the same under every locale, and
// bytes of non-ASCII letters are refused here.
bool identifier_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identifier_char(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }
// A plain char may be signed, in which case a byte such as 0xC3 is negative; without the cast the
// comparison would fail for it.
bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool uri_start(char c) { return identifier_start(c) || non_ascii(c); }
// Digits, '-' and '/' may continue a URI but not start one, so '3M' is no concept reference while
// 'M3' is.
bool uri_char(char c) { return uri_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '/'; }
// Inside a URI only: "org:Company", "v1.2"; a URI never ends with them.
bool uri_joiner(char c) { return c == ':' || c == '.'; }

std::string all_pos_names() {
    std::string names;
    // Counts from 0 up to Pos::X, so it relies on the enumerators having no gaps and on X being
    // the last; a value added after X would be missing from the messages.
    for (int p = 0; p <= static_cast<int>(Pos::X); ++p) {
        if (!names.empty()) names += ' ';
        names += pos_name(static_cast<Pos>(p));
    }
    return names;
}

// Looks into the branches of groups as well, so a capture at any nesting level is found.
// parse_rule demands one and parse_context forbids one.
bool has_capture(const Sequence& sequence) {
    for (const Element& e : sequence) {
        if (e.kind == Element::Kind::capture) return true;
        for (const Sequence& branch : e.branches)
            if (has_capture(branch)) return true;
    }
    return false;
}

// One cursor (offset_, line_, line_start_) moves forward through the text, and each parse method
// starts where the one before it stopped. Lookahead saves the cursor with here() and restores it
// with go_back(). The first error throws a CompileError, so a method that returns has read its
// part completely. Finished statements go straight into into_, so those before an error are
// already there when it is thrown.
class Parser {
public:
    Parser(std::string_view text, const std::string& file, const Tokenizer& tokenize, RuleSource& into)
        : text_(text), file_(file), tokenize_(tokenize), into_(into) {}

    void parse_file() {
        // Has to come first: once NUL characters are ruled out, a '\0' from peek() can only mean
        // the end of the text, and column() counts code points in valid UTF-8.
        check_encoding();
        skip();
        while (!at_end()) {
            // Taken before the keyword is consumed, so the origin of a statement is the line of
            // its 'rule' or 'lexicon', even when the body spans several lines.
            const Position start = here();
            const std::string_view word = peek_identifier();
            // The word is a whole identifier, so 'rules:' is an error and is not read as 'rule'
            // followed by an 's'.
            if (word != "rule" && word != "lexicon") fail("syntax", "'rule:' or 'lexicon:'");
            advance(word.size());
            skip();
            bool all = false;
            if (word == "rule" && peek_identifier() == "all") {
                advance(3);
                skip();
                all = true;
            }
            if (peek() != ':') fail("syntax", "':' after '" + std::string(word) + (all ? " all'" : "'"));
            advance(1);
            if (word == "rule")
                parse_rule(start, all);
            else
                parse_lexicon(start);
            skip();
        }
    }

private:
    // All that go_back() needs to restore the cursor. The column is left out because column() can
    // work it out from line_start.
    struct Position {
        size_t offset;
        uint32_t line;
        size_t line_start;
    };

    // --- the text -----------------------------------------------------------------------

    bool at_end() const { return offset_ >= text_.size(); }
    // Gives '\0' past the end, so callers can look ahead without a range check of their own.
    char peek(size_t ahead = 0) const {
        return offset_ + ahead < text_.size() ? text_[offset_ + ahead] : '\0';
    }
    // substr() throws when its start lies beyond the end; advance() stops at the size of the text,
    // so offset_ can reach that size but not pass it.
    bool starts_with(std::string_view prefix) const {
        return text_.substr(offset_).substr(0, prefix.size()) == prefix;
    }
    // Moves forward by bytes, not characters, and stops at the end of the text. Every forward move
    // goes through here, because this is where line breaks are counted; adding to offset_ directly
    // would leave line_ and line_start_ stale.
    void advance(size_t bytes) {
        for (size_t end = std::min(offset_ + bytes, text_.size()); offset_ < end; ++offset_)
            if (text_[offset_] == '\n') {
                ++line_;
                line_start_ = offset_ + 1;
            }
    }
    Position here() const { return {offset_, line_, line_start_}; }
    // Restores all three values together. With the offset alone, line breaks passed during the
    // lookahead would be counted twice when the text is read again.
    void go_back(const Position& p) {
        offset_ = p.offset;
        line_ = p.line;
        line_start_ = p.line_start;
    }
    // Counted from 1 in code points: for a '{' after 'é ' the prefix is three bytes but two code
    // points, so the column is 3. A tab counts as one.
    uint32_t column(const Position& p) const {
        return static_cast<uint32_t>(count_code_points(text_.substr(p.line_start, p.offset - p.line_start))) + 1;
    }

    // White space and comments, which may stand between any two parts of a statement.
    void skip() {
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                // advance() counts the line break here. The comment branch below stops in front of
                // '\n', so the next turn of this loop takes it.
                advance(1);
            } else if (c == '#') {
                while (!at_end() && peek() != '\n') advance(1);
            } else {
                break;
            }
        }
    }

    // Returns a view into the text without moving, empty when no identifier starts here. The view
    // stays usable after advance(), since the text itself does not change.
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
        // Tested before peek(), whose '\0' would otherwise be quoted as if it were a character of
        // the file.
        if (at_end()) return "end of file";
        const char c = peek();
        if (c == '\n' || c == '\r') return "end of line";
        // Takes a whole word, at most 32 bytes of it. A ':' or '.' is included only when a URI
        // character follows, so 'org:Company' is shown whole but 'Company.' without its dot.
        if (uri_char(c) || (c >= '0' && c <= '9')) {
            size_t end = offset_;
            while (end < text_.size() && end - offset_ < 32 &&
                   (uri_char(text_[end]) ||
                    (uri_joiner(text_[end]) && end + 1 < text_.size() && uri_char(text_[end + 1]))))
                ++end;
            return in_quotes(utf8_prefix(text_.substr(offset_, end - offset_), 32));
        }
        // At least one byte is taken, so the message does not show empty quotes.
        const size_t length = std::max<size_t>(1, utf8_sequence_length(text_.substr(offset_)));
        return in_quotes(text_.substr(offset_, length));
    }

    // For errors noticed after the cursor has moved on: the caller passes the place to point at
    // and its own words for what was found.
    [[noreturn]] void fail_at(const Position& p, const std::string& kind, const std::string& expected,
                              const std::string& found_text, const std::string& detail = "") const {
        throw CompileError(kind, file_, p.line, column(p), expected, found_text, detail);
    }
    // Reports the current position and the text there, so it has to be called before the offending
    // character is consumed.
    [[noreturn]] void fail(const std::string& kind, const std::string& expected) const {
        fail_at(here(), kind, expected, found());
    }
    // White space and comments are skipped before the test, so a missing character is reported at
    // the next real text. A lexicon without its ';' gets its error at the start of the following
    // statement, perhaps lines further down.
    void expect(char c, const std::string& expected) {
        skip();
        if (peek() != c || at_end()) fail("syntax", expected);
        advance(1);
    }

    void check_encoding() {
        size_t bad = first_invalid_utf8(text_);
        std::string expected = "UTF-8 text";
        // Whichever problem comes first in the text is reported. npos is the largest size_t, so
        // the comparison also holds when one of the two searches finds nothing.
        if (const size_t nul = text_.find('\0'); nul < bad) {
            bad = nul;
            expected = "text without NUL characters";
        }
        if (bad == std::string_view::npos) return;
        // Moves the cursor to the bad byte so that here() gives its line and column.
        advance(bad);
        char byte[8];
        // The cast keeps a negative char from being widened with its sign, which would print
        // 0xFFFFFFC3 in place of 0xC3 and overrun the eight bytes kept for it.
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text_[bad]));
        fail_at(here(), "encoding", expected, std::string("byte ") + byte);
    }

    // --- statements ---------------------------------------------------------------------

    void parse_rule(const Position& start, bool all) {
        Rule rule;
        rule.origin = {file_, start.line};
        rule.all_matches = all;
        skip();
        if (peek() == '<' && !at_end()) rule.before = parse_context();
        // Ends at ';' or at the '<' of the context after the pattern and leaves that character
        // unread. White space before it is already skipped, so the next line can test peek() at
        // once.
        rule.pattern = parse_sequence(";<", "a pattern element or ';'", 0);
        if (peek() == '<' && !at_end()) {
            rule.after = parse_context();
            skip();
        }
        if (at_end() || peek() != ';') fail("syntax", "';' at the end of the rule");
        // Reported at the 'rule' keyword, since no single place in the pattern is at fault.
        if (!has_capture(rule.pattern))
            fail_at(start, "syntax", "a capture '{ ... } = target' in the rule",
                    "a rule that annotates nothing");
        check_size(start, rule);
        advance(1);
        into_.rules.push_back(std::move(rule));
    }

    // < elements >: context of bounded length that annotates nothing.
    Sequence parse_context() {
        // Kept so that the two checks below can point at the '<': both need the whole context and
        // run when the cursor is already past the '>'.
        const Position at = here();
        advance(1);
        Sequence context = parse_sequence(">", "a pattern element or '>'", 0);
        if (at_end()) fail("syntax", "'>' to close the context");
        advance(1);
        if (has_capture(context))
            fail_at(at, "context", "a context without captures: it annotates nothing", "a capture");
        if (!bounded(context))
            fail_at(at, "context", "a context of bounded length, without '*', '+' or '{n,}'",
                    "a repetition without bound");
        return context;
    }

    // '?', '{n}' and '{n,m}' have an upper limit; '*', '+' and '{n,}' have none. Branches are
    // checked too, so ("a"* | "b") counts as unbounded although the group itself appears once.
    static bool bounded(const Sequence& sequence) {
        for (const Element& e : sequence) {
            if (e.repeat == Element::Repeat::any || e.repeat == Element::Repeat::some ||
                (e.repeat == Element::Repeat::range && e.most == Element::none_most))
                return false;
            for (const Sequence& branch : e.branches)
                if (!bounded(branch)) return false;
        }
        return true;
    }

    // Repetitions are written out when the rule is compiled: a rule stays small enough to
    // match at a flat cost per token.
    static constexpr uint64_t largest_rule = 20'000;
    // Estimates the steps of a sequence with its repetitions written out. A plain element counts
    // 2. For ("a" | "b"){3} each branch counts 2 + 2 = 4, the group 8, three times that 24, and
    // one more makes 25.
    static uint64_t size_of(const Sequence& sequence) {
        uint64_t size = 0;
        for (const Element& e : sequence) {
            uint64_t one = 1;
            if (!e.branches.empty()) {
                one = 0;
                for (const Sequence& branch : e.branches) one += size_of(branch) + 2;
            }
            // An open range counts one more than its minimum, so '{2,}' counts as 3, while '{2,5}'
            // counts as 5. '*' and '+' add no factor.
            if (e.repeat == Element::Repeat::range)
                one *= std::max<uint64_t>(1, e.most == Element::none_most ? e.least + 1 : e.most);
            // Capped just above the limit, so nested repetitions cannot overflow the 64 bits. In
            // ("a"{1000}){1000} the inner sequence is 1001 and the group (1001 + 2) * 1000 =
            // 1003000; it is cut to 20001, which still exceeds the limit.
            size = std::min(size + one + 1, largest_rule + 1);
        }
        return size;
    }
    void check_size(const Position& start, const Rule& rule) const {
        // Contexts count towards the same limit as the pattern. Each part is at most largest_rule
        // + 1, so the sum cannot overflow.
        const uint64_t size = size_of(rule.pattern) + size_of(rule.before) + size_of(rule.after);
        if (size > largest_rule)
            fail_at(start, "syntax",
                    "a rule of at most " + std::to_string(largest_rule) + " steps with its repetitions written out",
                    "a larger rule");
    }

    // Reads { entry, entry, ... } = target; and stores each entry as its list of tokens, so an
    // entry may cover several tokens.
    void parse_lexicon(const Position& start) {
        Lexicon lexicon{{file_, start.line}, {}, {}};
        expect('{', "'{' to open the lexicon's entries");
        for (;;) {
            skip();
            // This test also runs after a ',', so a comma behind the last entry is allowed, while
            // a lexicon without entries is an error.
            if (peek() == '}' && !at_end()) {
                if (lexicon.entries.empty()) fail("syntax", "a lexicon entry");
                advance(1);
                break;
            }
            const Position at = here();
            std::string entry;
            // An entry needs quotes when it contains a separator such as ',', '}' or '#'. The
            // at_end() test on the bare form matters because bare_entry_char() accepts the '\0'
            // that peek() gives at the end.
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

    // Spaces are allowed, so New York, Paris is two entries. '#' ends an entry so that a comment
    // may follow it, and a line break ends it as well.
    static bool bare_entry_char(char c) {
        return c != ',' && c != '}' && c != '{' && c != '"' && c != ';' && c != '=' && c != '#' &&
               c != '\n' && c != '\r';
    }

    // Up to the next ',' or '}' on the line, trailing white space left out.
    std::string bare_entry() {
        const size_t begin = offset_;
        while (!at_end() && bare_entry_char(peek())) advance(1);
        // Leading white space was skipped by parse_lexicon; only the blanks before the separator
        // or comment are left to trim.
        std::string_view entry = text_.substr(begin, offset_ - begin);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        return std::string(entry);
    }

    // Guarantees at least one token to its callers. The tokenizer is the one the caller of
    // parse_rules supplied, and a text it yields nothing for is an error at the given position.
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
            // Skipping first means the cursor stands exactly on the end character, or at the end
            // of the text, on return. Callers tell the two apart with at_end().
            skip();
            if (at_end() || ends.find(peek()) != std::string_view::npos) break;
            sequence.push_back(parse_element(expected, depth, pos_names));
        }
        // Makes '()', '< >' and an empty alternative as in ("a" | ) errors, so no sequence in the
        // result is empty.
        if (sequence.empty()) fail("syntax", "a pattern element");
        return sequence;
    }

    // The order is fixed: '!', the element, then its repetition. Negation is applied before the
    // repetition is read, so !"a"+ is a run of tokens that are each not "a".
    Element parse_element(const std::string& expected, int depth, bool pos_names) {
        const Position at = here();
        const bool negated = peek() == '!';
        if (negated) {
            advance(1);
            skip();
            if (peek() == '!') fail("syntax", "one '!' before an element");
        }
        Element element = parse_element_itself(expected, depth, pos_names);
        if (negated) negate(element, at);
        skip();
        parse_repeat(element);
        return element;
    }

    // An element without its '!' and repetition.
    Element parse_element_itself(const std::string& expected, int depth, bool pos_names) {
        const Position at = here();
        const char c = peek();
        Element element;
        if (c == '"') {
            // An 'i' directly after the closing quote is consumed as a flag only when no
            // identifier goes on from it; in "foo"in the 'in' is left to be read as the next
            // element.
            const std::string written = quoted_text();
            // "Foo"i: any case, whatever the spelling.
            const bool any_case = peek() == 'i' && !identifier_char(peek(1)) && (advance(1), true);
            std::vector<std::string> tokens = tokens_of(written, at, "a text");
            // One case rule for the whole text, as for a lexicon entry.
            const bool fold = any_case || matches_any_case(written);
            if (tokens.size() == 1) {
                element.text = std::move(tokens.front());
                element.any_case = fold;
            } else {
                // "New York" stands for the tokens "New" "York".
                element.kind = Element::Kind::group;
                // The words form a single branch, so a repetition after the quotes covers all of
                // them: "New York"+ repeats both tokens, not just the last.
                Sequence words;
                for (std::string& token : tokens) words.push_back({.any_case = fold, .text = std::move(token)});
                element.branches.push_back(std::move(words));
            }
        } else if (c == '/') {
            element.kind = Element::Kind::regex;
            element.text = regex_text();
        } else if (c == '(') {
            // Checked before descending, here and for captures, as these two calls are where the
            // parser recurses into nested sequences.
            check_depth(depth);
            element = parse_parenthesis(depth);
        } else if (c == '{') {
            check_depth(depth);
            element = parse_capture(depth);
        } else if (c == '[') {
            element = parse_token_test();
        } else if (c == '_' && !uri_char(peek(1)) && !(uri_joiner(peek(1)) && uri_char(peek(2)))) {
            // Only a '_' on its own gets here. '_name' and '_:x' continue as URIs and fall through
            // to the concept branch.
            advance(1);
            element.kind = Element::Kind::wildcard;
        } else if (uri_start(c)) {
            element.kind = Element::Kind::concept_ref;
            element.text = uri();
            // A bare part-of-speech name counts only directly inside parentheses. Elsewhere it is
            // an error that suggests the form (Noun), so it cannot silently become a reference to
            // a concept of that name. The body of a capture counts as elsewhere, even when the
            // capture stands in a group.
            if (const auto pos = pos_from_name(element.text); pos && pos_names) {
                element.kind = Element::Kind::pos;
                element.pos = *pos;
            } else if (pos) {
                fail_at(at, "syntax", "'(" + element.text + ")' for a token of that part of speech",
                        in_quotes(element.text));
            } else {
                // The place is stored in the element, with the column worked out now because
                // counting it needs the text.
                element.line = at.line;
                element.column = column(at);
                // A parenthesis after a concept is ambiguous: Company (name: "x") carries
                // conditions, while Company (Noun) is two elements. at_attributes() decides
                // without consuming anything.
                if (at_attributes()) element.attributes = parse_attribute_conditions();
            }
        } else {
            fail("syntax", expected);
        }
        return element;
    }

    // `!` before an element: a token it does not match.
    void negate(Element& element, const Position& at) const {
        // A negated element stands for exactly one token, so what cannot be turned round that way
        // is refused. It runs before the repetition is read, and so sees only the element itself.
        switch (element.kind) {
            case Element::Kind::literal:
            case Element::Kind::pos:
            case Element::Kind::regex:
            case Element::Kind::token:
            case Element::Kind::concept_ref: element.negated = true; return;
            case Element::Kind::wildcard:
                fail_at(at, "syntax", "an element that some token does not match after '!'",
                        "'!_', which matches nothing");
            case Element::Kind::capture:
                fail_at(at, "syntax", "a single-token element after '!'", "a capture");
            case Element::Kind::group:
                // Each alternative has to be one plain token: !("a" | (Noun)) is accepted, !("a"
                // "b") and !"New York" are not. A concept may be negated by itself but not as an
                // alternative, since one_token() excludes it.
                for (const Sequence& branch : element.branches)
                    if (branch.size() != 1 || !one_token(branch.front()))
                        fail_at(at, "syntax",
                                "alternatives of one token each after '!' (literals, parts of speech, regular "
                                "expressions or token tests)",
                                "an alternative of another kind");
                element.negated = true;
                return;
        }
    }

    // ?, *, +, {n}, {n,m}, {n,}, {,m} after an element.
    void parse_repeat(Element& element) {
        // Takes at most one repetition. The single-character forms share the advance(1) at the
        // end; the '{' form consumes its own text and returns.
        switch (peek()) {
            case '?': element.repeat = Element::Repeat::optional; break;
            case '*': element.repeat = Element::Repeat::any; break;
            case '+': element.repeat = Element::Repeat::some; break;
            case '{': {
                // A capture that follows starts with an element, never with a digit or ','.
                const Position at = here();
                // '{' may open a repetition or the next capture. The first character after it
                // decides, and for a capture the cursor goes back to the '{' and the element keeps
                // its repetition unchanged.
                advance(1);
                skip();
                if (!(peek() >= '0' && peek() <= '9') && peek() != ',') {
                    go_back(at);
                    return;
                }
                // '{3}' gives 3 and 3, '{2,}' gives 2 and none_most, '{,4}' gives 0 and 4. Without
                // a comma the minimum serves as the maximum too.
                const std::optional<uint32_t> least = number();
                uint32_t most = least.value_or(0);
                skip();
                if (peek() == ',') {
                    advance(1);
                    skip();
                    most = number().value_or(Element::none_most);
                }
                expect('}', "'}' to close the repetition {n,m}");
                const uint32_t low = least.value_or(0);
                // none_most marks a missing upper limit and is not a count, so it is left out of
                // the comparisons with low and with largest_repeat.
                if (most != Element::none_most && most < low)
                    fail_at(at, "repetition", "a repetition {n,m} with n at most m",
                            "{" + std::to_string(low) + "," + std::to_string(most) + "}");
                // Also catches '{,0}' and '{0,0}'. '{0,3}' passes, as it can match something.
                if (most == 0)
                    fail_at(at, "repetition", "a repetition of at least one", "{0}, which matches nothing");
                if (low > largest_repeat || (most != Element::none_most && most > largest_repeat))
                    fail_at(at, "repetition",
                            "at most " + std::to_string(largest_repeat) + " in a repetition ('+' or '*' for more)",
                            "a larger count");
                element.repeat = Element::Repeat::range;
                element.least = low;
                element.most = most;
                return;
            }
            default: return;
        }
        advance(1);
    }
    static constexpr uint32_t largest_repeat = 1000;

    std::optional<uint32_t> number() {
        if (!(peek() >= '0' && peek() <= '9')) return std::nullopt;
        uint64_t value = 0;
        while (peek() >= '0' && peek() <= '9' && !at_end()) {
            // A long number is capped at 4294967294 and does not wrap round, so it still fails a
            // later limit. The cap is one below UINT32_MAX, which parse_condition_value uses for a
            // length without upper limit. The product fits easily in 64 bits.
            value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(peek() - '0'), UINT32_MAX - 1);
            advance(1);
        }
        return static_cast<uint32_t>(value);
    }

    // [ condition, ... ]: a token that meets every condition.
    Element parse_token_test() {
        // Reads at least one condition. An empty test and a comma before the ']' both fail,
        // because a field name is required on every turn.
        advance(1);
        Element element;
        element.kind = Element::Kind::token;
        for (;;) {
            skip();
            TokenCondition condition;
            condition.negated = negation();
            // Taken after the '!', so an unknown name is reported at the name itself.
            const Position at = here();
            condition.field = identifier();
            if (condition.field.empty()) fail("syntax", "a token attribute or flag: " + token_words());
            skip();
            const bool valued = peek() == ':' && !at_end();
            const bool flag = std::find(token_flags.begin(), token_flags.end(), condition.field) != token_flags.end();
            // A name that is both a flag and a field is read as a field when ':' follows and as a
            // flag otherwise. A flag is stored without values, which is what is_flag_condition()
            // goes by later.
            if (flag && !(valued && token_field(condition.field))) {
                if (valued) fail("syntax", "',' or ']' after the flag '" + condition.field + "'");
            } else if (token_field(condition.field)) {
                if (!valued) fail("syntax", "':' and a value after '" + condition.field + "'");
                advance(1);
                skip();
                parse_condition_value(condition);
            } else {
                fail_at(at, "token_attribute", "a token attribute or flag: " + token_words(),
                        in_quotes(condition.field));
            }
            element.conditions.push_back(std::move(condition));
            skip();
            if (peek() == ',' && !at_end()) {
                advance(1);
                continue;
            }
            expect(']', "',' or ']' in a token test");
            return element;
        }
    }

    // The field names repeat those in token_field(); a new field has to be added in both places,
    // or the messages will not offer it.
    static std::string token_words() {
        std::string words = "text: lower: lemma: stem: shape: length: pos:";
        for (const std::string_view flag : token_flags) {
            words += ' ';
            words.append(flag);
        }
        return words;
    }

    void parse_condition_value(TokenCondition& condition) {
        if (condition.field == "length") {
            // 3, 2..5, 4.., ..3
            const Position at = here();
            const std::optional<uint32_t> least = number();
            // '3' becomes 3 to 3, '4..' becomes 4 to UINT32_MAX, and '..3' becomes 0 to 3. The
            // '..' has to follow the number directly, without white space.
            uint32_t most = least.value_or(UINT32_MAX);
            if (starts_with("..")) {
                advance(2);
                most = number().value_or(UINT32_MAX);
            }
            if (!least && most == UINT32_MAX) fail_at(at, "syntax", "a length: 3, 2..5, 4.. or ..3", found());
            condition.least = least.value_or(0);
            condition.most = most;
            if (condition.most < condition.least)
                fail_at(at, "repetition", "a length range n..m with n at most m",
                        std::to_string(condition.least) + ".." + std::to_string(condition.most));
            return;
        }
        // Every field other than length holds its values as texts, either one or a set.
        // Part-of-speech names are checked here, so a misspelt one is reported at its own position
        // in the set.
        values([&] {
            const Position at = here();
            if (condition.field == "pos") {
                const std::string name = identifier();
                if (!pos_from_name(name))
                    fail_at(at, "part_of_speech", "a part of speech: " + all_pos_names(), name.empty() ? found() : in_quotes(name));
                condition.values.push_back(name);
            } else {
                if (peek() != '"' || at_end()) fail("syntax", "a quoted text");
                condition.values.push_back(quoted_text());
                // An empty text is refused for a token field, whereas attribute conditions accept
                // one.
                if (condition.values.back().empty()) fail_at(at, "syntax", "a text that is not empty", "'\"\"'");
            }
        });
    }

    // One value, or a set of them: { a, b }.
    template <class ReadOne>
    void values(ReadOne read_one) {
        // read_one runs at least once, so a condition read through here has a value. Both '{}' and
        // a comma before the '}' fail inside read_one, which finds no value there; a lexicon is
        // more lenient with its last comma.
        const bool set = peek() == '{' && !at_end();
        if (set) advance(1);
        for (;;) {
            skip();
            read_one();
            if (!set) return;
            skip();
            if (peek() == ',' && !at_end()) {
                advance(1);
                continue;
            }
            expect('}', "',' or '}' in a set of values");
            return;
        }
    }

    // A '!' that turns the condition after it round.
    bool negation() {
        // Consumes a single '!'. A second one stays in the text and fails as a missing name in the
        // caller.
        if (peek() != '!' || at_end()) return false;
        advance(1);
        skip();
        return true;
    }

    // (key: "value", !key: { "a", "b" }) after a concept element.
    std::vector<AttributeCondition> parse_attribute_conditions() {
        std::vector<AttributeCondition> conditions;
        // at_attributes() has put the cursor back in front of the parenthesis, so it is read here
        // for real.
        expect('(', "'('");
        for (;;) {
            skip();
            AttributeCondition condition;
            condition.negated = negation();
            condition.key = identifier();
            if (condition.key.empty()) fail("syntax", "an attribute name");
            expect(':', "':' after the attribute name");
            skip();
            values([&] {
                if (peek() != '"' || at_end()) fail("syntax", "a quoted attribute value");
                condition.values.push_back(quoted_text());
            });
            conditions.push_back(std::move(condition));
            skip();
            if (peek() == ',' && !at_end()) {
                advance(1);
                continue;
            }
            expect(')', "',' or ')' after an attribute condition");
            return conditions;
        }
    }

    void check_depth(int depth) const {
        // depth is the number of groups and captures already open. The limit bounds the recursion
        // of the parser and also that of has_capture(), bounded() and size_of(), which walk the
        // same nesting.
        if (depth >= deepest_nesting)
            fail("syntax", "at most " + std::to_string(deepest_nesting) + " nested groups and captures");
    }

    // (Pos), or a group of alternatives.
    Element parse_parenthesis(int depth) {
        // First tries the form (Noun) and, if it is not that, goes back to just after the '(' and
        // reads a group. (Noun) becomes a plain part-of-speech element, so it counts as one token
        // for negate().
        advance(1);
        const Position inside = here();
        skip();
        const std::string word = identifier();
        skip();
        const auto pos = word.empty() ? std::nullopt : pos_from_name(word);
        if (pos && peek() == ')') {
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
            // Returns at '|' or ')', or at the end of the text. After '|' the loop reads another
            // branch; after ')' the group is complete.
            group.branches.push_back(parse_sequence("|)", "a pattern element, '|' or ')'", depth + 1, true));
            if (at_end()) fail("syntax", "')' to close the group");
            const char end = peek();
            advance(1);
            if (end == ')') return group;
        }
    }

    Element parse_capture(int depth) {
        // The body is the capture's only branch, and part-of-speech names in it need their own
        // parentheses. The '=' and the target are not optional.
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
        // A ':' or '.' is taken only with a URI character behind it. That keeps a final dot out
        // and stops before '::', as neither colon of the pair is followed by such a character at
        // that point.
        while (!at_end() && (uri_char(peek()) || (uri_joiner(peek()) && uri_char(peek(1)))))
            advance(1);
        return std::string(text_.substr(begin, offset_ - begin));
    }

    // Reads one of three forms: a concept URI, ::python::module::function, or a URI 'via' such a
    // function. For a plain URI the module and function stay empty.
    Target parse_target() {
        skip();
        Target target;
        if (uri_start(peek()) && !at_end()) {
            // Version via ::python::m::f: a Python target whose concept has a name of its own.
            const Position start = here();
            // Whether 'via' follows shows only after the name and its attributes, so these are
            // read on trial. Without 'via' the cursor goes back and the code further down reads
            // them again as a plain target.
            std::string name = uri();
            std::vector<Attribute> attributes;
            if (at_attributes()) {
                Target named;
                parse_attributes(named);
                attributes = std::move(named.attributes);
            }
            skip();
            if (peek_identifier() != "via") {
                go_back(start);
            } else {
                advance(3);
                skip();
                if (!starts_with("::python::")) fail("target", "::python::module::function after 'via'");
                // Recurses one level only: the text is known to start with '::', which cannot
                // start a URI, so the inner call skips this branch.
                target = parse_target();
                // Replaces the function name that the inner call set as URI. Version(a: "1") via
                // ::python::m::f(b: "2") gives the URI Version, the function f, and the attributes
                // a and b in that order.
                target.uri = std::move(name);
                target.attributes.insert(target.attributes.begin(), attributes.begin(), attributes.end());
                return target;
            }
        }
        if (starts_with("::")) {
            if (!starts_with("::python::")) fail("target", "::python::module::function");
            // 10 is the length of '::python::'.
            advance(10);
            target.module = identifier();
            // A dot joins only when an identifier follows: ::python::dates.parse::run gives the
            // module dates.parse and the function run.
            while (!target.module.empty() && peek() == '.' && identifier_start(peek(1))) {
                advance(1);
                target.module += "." + identifier();
            }
            if (target.module.empty()) fail("target", "a Python module name after ::python::");
            if (!starts_with("::")) fail("target", "'::' between the Python module and function");
            advance(2);
            target.function = identifier();
            if (target.function.empty()) fail("target", "a Python function name");
            // Without a name before 'via', the concept is called after the function.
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
        // Pure lookahead: whatever it finds, the cursor returns to where it was. It looks for '(',
        // an optional '!', an identifier and a single ':'.
        const Position start = here();
        skip();
        bool attributes = false;
        if (peek() == '(') {
            advance(1);
            skip();
            if (peek() == '!') {
                advance(1);
                skip();
            }
            // The skip() in the middle allows white space before the ':'. A second ':' directly
            // after the first rules out attributes.
            attributes = !identifier().empty() && (skip(), peek() == ':') && peek(1) != ':';
        }
        go_back(start);
        return attributes;
    }

    // Adds to the attributes already in the target and keeps repeated keys. Unlike a condition, an
    // attribute takes no '!' and exactly one value, which may be empty.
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
            // Stopping at the line break reports a forgotten quote on its own line, before the
            // text can swallow the statements after it.
            if (at_end() || peek() == '\n' || peek() == '\r') fail("syntax", "'\"' to end the text");
            const char c = peek();
            if (c == '"') {
                advance(1);
                return text;
            }
            // Drops the backslash and leaves the cursor on the escaped character, which is
            // appended below without being tested as a closing quote: "a\"b" gives a"b.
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
            // Only the slash is kept, since the backslash belongs to the rule file's syntax and
            // not to the expression.
            if (c == '\\' && peek(1) == '/') {
                advance(1);
            } else if (c == '\\' && !at_end()) {
                // Copies the backslash here and the character after it below, in the same turn. In
                // /a\\/ the second backslash is thus already used up and the last slash ends the
                // expression; taken singly, it would be read as an escaped slash.
                regex += c;
                advance(1);
                // Nothing is left to pair with the backslash, so the top of the loop reports the
                // missing '/'.
                if (at_end() || peek() == '\n') continue;
            }
            regex += peek();
            advance(1);
        }
        advance(1);
        if (regex.empty()) fail_at(at, "regex", "a regular expression between the slashes", "'//'");
        RE2::Options options;
        // RE2 would otherwise write the error to its log as well; here it goes into the detail of
        // the CompileError.
        options.set_log_errors(false);
        // Compiled only for the check and then dropped: the element keeps the expression as text.
        const RE2 compiled(regex, options);
        if (!compiled.ok())
            fail_at(at, "regex", "a valid regular expression", in_quotes("/" + regex + "/"), compiled.error());
        return regex;
    }

    // A view, and the three members after it are references: the caller's text, file name,
    // tokenizer and rule source have to outlive the parser.
    std::string_view text_;
    const std::string& file_;
    const Tokenizer& tokenize_;
    RuleSource& into_;
    // These three describe one place and change together, in advance() and go_back() only. Offsets
    // are bytes from 0, lines count from 1.
    size_t offset_ = 0;
    uint32_t line_ = 1;
    size_t line_start_ = 0;
};

}  // namespace

// The message is put together first, because the base class is initialised before the members; the
// strings are moved into the members only after that. A typical message is a.rules:3:7: expected
// '=' after a capture, found ';'.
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
    // The key is present only when there is a detail, such as the error text of a regular
    // expression.
    if (!detail_.empty()) error["detail"] = detail_;
    // The replace handler puts U+FFFD in place of invalid UTF-8, for example in a file name, where
    // the default handler would throw. An indent of -1 keeps the output on one line.
    return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Decides which names take a ':' and a value in a token test. A new name is then read by
// parse_condition_value as quoted text unless it gets a case of its own there.
bool token_field(std::string_view name) {
    return name == "text" || name == "lower" || name == "lemma" || name == "stem" || name == "shape" ||
           name == "length" || name == "pos";
}

bool is_flag_condition(const TokenCondition& condition) {
    const bool flag = std::find(token_flags.begin(), token_flags.end(), condition.field) != token_flags.end();
    // For a name that is both a flag and a field, the values decide: the parser stores none for
    // the flag and at least one for the field.
    return flag && !(token_field(condition.field) && !condition.values.empty());
}

// True for an element that takes exactly one token as it stands. A repetition could take none or
// several, so it disqualifies the element, as does a '!' of its own.
bool one_token(const Element& e) {
    return !e.negated && e.repeat == Element::Repeat::once &&
           (e.kind == Element::Kind::literal || e.kind == Element::Kind::pos || e.kind == Element::Kind::regex ||
            e.kind == Element::Kind::token);
}

void parse_rules(std::string_view text, const std::string& file, const Tokenizer& tokenize,
                 RuleSource& into) {
    // Appends to what the rule source already holds. An empty text, or one with only comments,
    // adds nothing and is no error.
    Parser(text, file, tokenize, into).parse_file();
}

}  // namespace kelvra_engine::rules
