// Pipelines: parsing and resolving against the domain search path.
#include "pipeline.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/status.h"
#include "core/utf8.h"
#include "domain_files.h"
#include "text/lists.h"
#include "text/languages.h"

namespace kelvra_engine {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Parses pipeline texts into language and domain components with options, ties the domains to
// files and writes the outcome as JSON. A Parser walks one text from left to right and throws a
// PipelineError, itself a JSON report, at the first problem. Expansion runs two parsers that share
// one Named record, so repeats are caught across the pipeline and its entries, and only then looks
// up files. JSON is written through this one helper, which replaces bytes that are not UTF-8
// instead of throwing.
std::string dump(const OrderedJson& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A status record holds 1023 bytes of message, and a cut document is no JSON: a long text
// is quoted as an excerpt around the error instead.
constexpr size_t largest_document = 1000;
// Names quoted in messages are cut to this many bytes: JSON may write each as six.
constexpr size_t longest_quote = 32;

// The byte offset of a character offset, counting every byte that does not continue a
// character; past the end gives the size.
size_t byte_of(std::string_view text, size_t characters) {
    // In "éa" character 1 is at byte 2: byte 0 starts character 0, byte 1 continues it and is
    // skipped, and byte 2 is the first to be reached with one character seen.
    size_t byte = 0;
    for (size_t seen = 0; byte < text.size(); ++byte) {
        if ((static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) continue;
        if (seen++ == characters) return byte;
    }
    return byte;
}

std::string error_document(std::string_view what, std::string_view text, size_t position,
                           const std::string& expected, const std::string& found) {
    const std::string message = std::string(what) + ": expected " + expected + " at character " +
                                std::to_string(position) + ", found " + found;
    OrderedJson document;
    document["error"] = what;
    document["message"] = message;
    // Counted in characters, not bytes, and starting at 0.
    document["position"] = position;
    document["expected"] = expected;
    document["found"] = found;
    // Replaces bytes that are not UTF-8, so the document stays valid JSON whatever came in.
    document[std::string(what)] = std::string(text);
    std::string json = dump(document);
    // The window halves from 200 through 100, 50, 25, 12, 6, 3 and 1 to 0 until the document fits.
    // An error at character 300 is first quoted from character 100 up to 500, one at character 50
    // from 0 up to 250. A document that fits at once keeps the whole text and has no
    // excerpt_begin.
    for (size_t window = 200; json.size() > largest_document; window /= 2) {
        const size_t first = position > window ? position - window : 0;
        const size_t begin = byte_of(text, first), end = byte_of(text, position + window);
        document[std::string(what)] = std::string(text.substr(begin, end - begin));
        document["excerpt_begin"] = first;
        json = dump(document);
        // At window 0 the excerpt is empty and cannot shrink further; without this exit a document
        // still too long would loop forever, as half of 0 is 0.
        if (window == 0) break;
    }
    return json;
}

// Ends names and bare values: blanks and the characters of the pipeline syntax.
bool ends_word(char c) {
    return is_blank(c) || c == ',' || c == ';' || c == '(' || c == ')' || c == '=' || c == '"';
}

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-';
}

bool is_language_name(std::string_view name) {
    return name == "auto" || find_language(name) != nullptr;
}

std::string in_quotes(std::string_view text) {
    const std::string_view kept = utf8_prefix(text, longest_quote);
    std::string out;
    // The five extra bytes are the two quotes and the three dots of a cut text.
    out.reserve(kept.size() + 5);
    out.append(1, '\'').append(kept).append(1, '\'');
    if (kept.size() < text.size()) out += "...";
    return out;
}

// What the pipeline and its entries have named so far, over both texts.
struct Named {
    // At most one language is allowed over both texts, so a flag is enough.
    bool language = false;
    std::set<std::string, std::less<>> domains;
};

class Parser {
public:
    // Keeps views of the texts and a reference to named, so all of them must outlive the parser.
    // The separator is ',' for a pipeline and ';' for entries.
    Parser(std::string_view what, std::string_view text, char separator, Named& named)
        : what_(what), text_(text), separator_(separator), named_(named) {}

    std::vector<PipelineComponent> parse() {
        // Checked up front, so the rest of the parser can quote and count whole characters.
        if (const size_t bad = first_invalid_utf8(text_); bad != std::string_view::npos) {
            char found[40];
            // The text takes 33 bytes and its terminator, which fits the 40. The cast on the next
            // line keeps a negative char from printing as eight hex digits.
            std::snprintf(found, sizeof found, "the byte 0x%02X, which is not UTF-8",
                          static_cast<unsigned char>(text_[bad]));
            fail_at(bad, "UTF-8 text", found);
        }
        std::vector<PipelineComponent> components;
        skip_blanks();
        // A text that is empty or all blanks is a valid pipeline without components.
        if (at_end()) return components;
        for (;;) {
            // After a separator another component must follow, so "a," fails here with "a
            // component name" expected at the end of the text.
            components.push_back(component());
            if (at_end()) return components;
            if (peek() != separator_) fail(expected_after_component());
            ++pos_;
            skip_blanks();
        }
    }

private:
    PipelineComponent component() {
        const size_t start = pos_;
        // The position is taken from start, as word() has already moved pos_ past the name.
        PipelineComponent component{PipelineComponent::Kind::domain, word(), {}, characters(start)};
        if (component.name.empty()) fail("a component name");
        // Blanks are skipped here and again after the options, so parse() finds either the
        // separator or the end of the text next.
        skip_blanks();
        had_parentheses_ = !at_end() && peek() == '(';
        if (had_parentheses_) {
            ++pos_;
            component.options = options();
            skip_blanks();
        }
        // Runs once the options are read, so a syntax error inside the parentheses is reported
        // before a repeated or unusable name.
        classify(component, start);
        return component;
    }

    std::string expected_after_component() const {
        const std::string separator = in_quotes(std::string_view(&separator_, 1));
        // After parentheses only a separator may follow; after a bare name, parentheses too.
        return had_parentheses_ ? separator + " or end of text"
                                : "'(' or " + separator + " or end of text";
    }

    void classify(PipelineComponent& component, size_t start) {
        // Languages are tested first, so a domain called "auto" or named like a known language
        // cannot be given in a pipeline.
        if (is_language_name(component.name)) {
            if (named_.language)
                fail_at(start, "a domain name", "a second language " + in_quotes(component.name));
            named_.language = true;
            component.kind = PipelineComponent::Kind::language;
            return;
        }
        try {
            // A bare word may hold '/', ':' or a leading dot, so "a/b" gets this far. The plain
            // ApiError is turned into one that carries the position in the text.
            check_domain_name(component.name);
        } catch (const ApiError&) {
            fail_at(start, "a domain name without path separators that does not start with a dot",
                    in_quotes(component.name));
        }
        // insert reports false for a name already present, whether it came from this text or from
        // the one parsed before it.
        if (!named_.domains.insert(component.name).second)
            fail_at(start, "a domain not named before", in_quotes(component.name));
    }

    // Starts just after '(' and leaves pos_ just after ')'. "()" gives an empty map, the same as
    // no parentheses.
    OptionMap options() {
        OptionMap options;
        skip_blanks();
        if (!at_end() && peek() == ')') {
            ++pos_;
            return options;
        }
        for (;;) {
            const size_t key_start = pos_;
            while (!at_end() && is_key_char(peek())) ++pos_;
            std::string key(text_.substr(key_start, pos_ - key_start));
            // Also catches a comma with nothing after it: in "(a=1,)" the loop comes back to ')'
            // and finds no key.
            if (key.empty()) fail("an option name of letters, digits, '_', '.' or '-'");
            skip_blanks();
            expect('=');
            skip_blanks();
            std::string value = option_value();
            // The key is copied into the map and not moved, because the message for a repeated key
            // still quotes it.
            if (!options.emplace(key, std::move(value)).second)
                fail_at(key_start, "an option not given before", in_quotes(key));
            skip_blanks();
            if (!at_end() && peek() == ',') {
                ++pos_;
                skip_blanks();
                continue;
            }
            // A second '=' ends up here: in "a=b=c" the bare value stops at b, and neither ',' nor
            // ')' follows. Such a value has to be quoted.
            if (at_end() || peek() != ')') fail("',' or ')'");
            ++pos_;
            return options;
        }
    }

    std::string option_value() {
        if (at_end() || peek() != '"') {
            std::string value = word();
            // Only a bare value must not be empty; "" in quotes is accepted as an empty one.
            if (value.empty()) fail("an option value");
            return value;
        }
        ++pos_;
        std::string value;
        for (;;) {
            if (at_end()) fail("'\"' to close the quoted value");
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return value;
            }
            // Steps over the backslash so that the line below the check appends the escaped
            // character without testing it as a closing quote: a\"b inside quotes gives a"b. Any
            // other escape, such as \n, is an error.
            if (c == '\\') {
                ++pos_;
                if (at_end() || (peek() != '"' && peek() != '\\')) fail("'\"' or '\\' after '\\'");
            }
            value += text_[pos_++];
        }
    }

    std::string word() {
        const size_t start = pos_;
        while (!at_end() && !ends_word(peek())) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    void expect(char c) {
        if (at_end() || peek() != c) fail(in_quotes(std::string_view(&c, 1)));
        ++pos_;
    }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    // Counted from the last offset asked for, so that a long pipeline is read once.
    size_t characters(size_t byte) {
        // Only the stretch between the two offsets is counted: for a component at byte 40 after
        // one at byte 25, that is 15 bytes.
        if (byte >= counted_)
            code_points_ += count_code_points(text_.substr(counted_, byte - counted_));
        else
            code_points_ -= count_code_points(text_.substr(byte, counted_ - byte));
        counted_ = byte;
        return code_points_;
    }

    [[noreturn]] void fail(const std::string& expected) {
        if (at_end()) fail_at(pos_, expected, "end of text");
        // Takes the whole character, so the message does not quote half of a multi-byte one; the
        // minimum of 1 keeps the quote from being empty.
        const size_t length = std::max<size_t>(1, utf8_sequence_length(text_.substr(pos_)));
        fail_at(pos_, expected, in_quotes(text_.substr(pos_, length)));
    }

    [[noreturn]] void fail_at(size_t byte, const std::string& expected,
                              const std::string& found) {
        // Parsing works in bytes; this is where an error's offset becomes the character position
        // that callers see.
        throw PipelineError(what_, text_, characters(byte), expected, found);
    }

    std::string_view what_;
    std::string_view text_;
    char separator_;
    Named& named_;
    size_t pos_ = 0;
    bool had_parentheses_ = false;  // whether the last component had options
    size_t counted_ = 0, code_points_ = 0;  // characters in text_[0, counted_)
};

OrderedJson component_json(const PipelineComponent& component) {
    OrderedJson json;
    json["type"] = component.kind == PipelineComponent::Kind::language ? "language" : "domain";
    json["name"] = component.name;
    if (!component.options.empty()) json["options"] = component.options;
    return json;
}

// The components of one text, parsed, with the text for messages.
struct Parsed {
    // Views, not copies: the caller's texts must live until resolving is over, as a missing domain
    // is reported with them.
    std::string_view what, text;
    std::vector<PipelineComponent> components;
};

void resolve(std::vector<ResolvedComponent>& out, Parsed& parsed,
             const std::vector<std::string>& path, bool require_found) {
    for (PipelineComponent& component : parsed.components) {
        // Moves the component out of parsed, so from here on its name and position must be read
        // from resolved.
        ResolvedComponent resolved{std::move(component), std::nullopt};
        if (resolved.component.kind == PipelineComponent::Kind::domain) {
            // The first match on the path is taken. Languages skip this and keep an empty file.
            resolved.file = find_domain_file(resolved.component.name, path);
            if (!resolved.file && require_found)
                throw PipelineError(parsed.what, parsed.text, resolved.component.position,
                                    "a domain on the domain search path",
                                    in_quotes(resolved.component.name));
        }
        out.push_back(std::move(resolved));
    }
}

}  // namespace

// The base class is set up before the members, so the report is built from expected and found
// while they still hold their text; the moves come after.
PipelineError::PipelineError(std::string_view what, std::string_view text, size_t position,
                             std::string expected, std::string found)
    : ApiError(json_report, error_document(what, text, position, expected, found)),
      position_(position),
      expected_(std::move(expected)),
      found_(std::move(found)) {}

std::vector<PipelineComponent> parse_pipeline(std::string_view text) {
    // A fresh record per call, so names from an earlier pipeline do not count as repeats.
    Named named;
    return Parser("pipeline", text, ',', named).parse();
}

std::string pipeline_json(const std::vector<PipelineComponent>& components) {
    // Made an array explicitly, so that no components give [] and not null.
    OrderedJson array = OrderedJson::array();
    for (const PipelineComponent& component : components)
        array.push_back(component_json(component));
    return dump(array);
}

std::vector<ResolvedComponent> expand_pipeline(std::string_view pipeline,
                                               const ExpandRequest& request) {
    // Tested before any parsing, so this error comes ahead of one in the pipeline or the entries.
    if (request.extra_path.find('\0') != std::string_view::npos)
        throw ApiError(invalid_argument, "extra domain folders \"" + printable(request.extra_path) +
                                             "\" hold a NUL byte, which no path can");
    Named named;
    // The pipeline is read first, so that a name given in both is reported in the entries.
    Parsed own{"pipeline", pipeline, {}};
    own.components = Parser(own.what, own.text, ',', named).parse();
    Parsed entries{"entries", request.entries, {}};
    entries.components = Parser(entries.what, entries.text, ';', named).parse();
    // Built once for both texts, so their domains are looked up in the same folders even if the
    // environment variable changes meanwhile.
    const std::vector<std::string> path = domain_search_path(request.extra_path);
    std::vector<ResolvedComponent> resolved;
    // Affects only the order of the output and of the lookups. With entries_first, pipeline "a,b"
    // and entries "c" give c, a, b.
    const auto order = request.entries_first ? std::array{&entries, &own} : std::array{&own, &entries};
    // With require_found the first missing domain in output order ends the call with an error.
    for (Parsed* part : order) resolve(resolved, *part, path, request.require_found);
    if (log_enabled(log_debug)) {
        // Can only fill up when require_found is off, since otherwise resolve has already thrown
        // for a missing domain.
        std::string missing;
        for (const ResolvedComponent& r : resolved)
            if (r.component.kind == PipelineComponent::Kind::domain && !r.file)
                missing += (missing.empty() ? "" : ", ") + r.component.name;
        log(log_debug, "pipeline expanded to " + std::to_string(resolved.size()) + " component(s)" +
                           (missing.empty() ? "" : "; not on the domain search path: " + missing));
    }
    return resolved;
}

std::string expanded_json(const std::vector<ResolvedComponent>& components) {
    OrderedJson array = OrderedJson::array();
    for (const ResolvedComponent& resolved : components) {
        OrderedJson json = component_json(resolved.component);
        if (resolved.component.kind == PipelineComponent::Kind::domain) {
            // Written for domains alone; a language has neither found nor file, and a domain that
            // was not found has no file.
            json["found"] = resolved.file.has_value();
            if (resolved.file) json["file"] = *resolved.file;
        }
        array.push_back(std::move(json));
    }
    return dump(array);
}

}  // namespace kelvra_engine
