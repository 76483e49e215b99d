// Writing and reading domain files.
#include "domain_format.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/untrusted_json.h"

namespace kelvra_engine::rules {
namespace {

using Json = nlohmann::ordered_json;

// Converts a RuleSource to the JSON text of a domain file and back. Writing walks lexicons and
// rules down to single pattern elements, gives each element kind its own key and leaves out values
// that the reader fills in by default. Reading walks the same tree through small checking helpers,
// and the first value that does not fit ends it with a std::runtime_error thrown by damaged.
// Patterns nest, so the element and sequence functions of each direction call each other, and the
// reader counts the depth. A key changed on one side needs its counterpart on the other, with
// files of earlier format versions still readable.
const char* repeat_text(Element::Repeat repeat) {
    switch (repeat) {
        case Element::Repeat::optional: return "?";
        case Element::Repeat::any: return "*";
        case Element::Repeat::some: return "+";
        // Neither has a sign of its own: element_json writes a range with its bounds and leaves
        // "repeat" out for once.
        case Element::Repeat::once:
        case Element::Repeat::range: break;
    }
    return "";
}

Json target_json(const Target& target) {
    Json json{{"uri", target.uri}};
    if (target.python()) json["python"] = {{"module", target.module}, {"function", target.function}};
    if (!target.attributes.empty()) {
        Json attributes = Json::array();
        // Written as pairs like ["key", "value"] in an array, not as an object, so their order and
        // repeated names survive.
        for (const Attribute& a : target.attributes) attributes.push_back({a.key, a.value});
        json["attributes"] = std::move(attributes);
    }
    return json;
}

// Declared ahead because element_json and sequence_json call each other for captures and groups.
Json sequence_json(const Sequence& sequence);

Json conditions_json(const std::vector<TokenCondition>& conditions) {
    Json json = Json::array();
    for (const TokenCondition& c : conditions) {
        Json condition{{"field", c.field}};
        if (!c.values.empty()) condition["values"] = c.values;
        if (c.field == "length") {
            // The lower bound is written even when it is 0, because read_condition requires it.
            // The upper one is left out when it is UINT32_MAX, which stands for no limit: at least
            // 3 becomes {"field": "length", "least": 3}.
            condition["least"] = c.least;
            if (c.most != UINT32_MAX) condition["most"] = c.most;
        }
        if (c.negated) condition["not"] = true;
        json.push_back(std::move(condition));
    }
    return json;
}

// The switch writes the key that tells the kind, which read_element looks for, and what belongs to
// that kind. Negation and repetition follow for all kinds alike.
Json element_json(const Element& e) {
    Json json;
    switch (e.kind) {
        case Element::Kind::literal:
            json["literal"] = e.text;
            // Stated for both outcomes, so that reading the file back does not fall to
            // matches_any_case.
            json["case"] = e.any_case ? "any" : "exact";
            break;
        case Element::Kind::pos: json["pos"] = pos_name(e.pos); break;
        case Element::Kind::regex: json["regex"] = e.text; break;
        case Element::Kind::concept_ref:
            json["concept"] = e.text;
            // The place in the rule file travels along, so a reference read back can still be
            // reported by line and column.
            json["line"] = e.line;
            json["column"] = e.column;
            if (!e.attributes.empty()) {
                Json where = Json::array();
                for (const AttributeCondition& a : e.attributes) {
                    Json condition{{"key", a.key}, {"values", a.values}};
                    if (a.negated) condition["not"] = true;
                    where.push_back(std::move(condition));
                }
                json["where"] = std::move(where);
            }
            break;
        case Element::Kind::capture:
            // A capture has exactly one branch, the captured sequence; it must not be empty of
            // branches here. read_element restores it as a single branch.
            json["capture"] = sequence_json(e.branches.front());
            json["target"] = target_json(e.target);
            break;
        case Element::Kind::group: {
            Json branches = Json::array();
            for (const Sequence& branch : e.branches) branches.push_back(sequence_json(branch));
            json["group"] = std::move(branches);
            break;
        }
        case Element::Kind::token: json["token"] = conditions_json(e.conditions); break;
        // The value carries nothing: the reader tests only that the key is there.
        case Element::Kind::wildcard: json["wildcard"] = true; break;
    }
    if (e.negated) json["not"] = true;
    // Two to five times becomes "repeat": "range", "least": 2, "most": 5; two or more times leaves
    // "most" out, which the reader takes as unbounded.
    if (e.repeat == Element::Repeat::range) {
        json["repeat"] = "range";
        json["least"] = e.least;
        if (e.most != Element::none_most) json["most"] = e.most;
    } else if (e.repeat != Element::Repeat::once) {
        json["repeat"] = repeat_text(e.repeat);
    }
    return json;
}

Json sequence_json(const Sequence& sequence) {
    Json json = Json::array();
    for (const Element& e : sequence) json.push_back(element_json(e));
    return json;
}

// --- reading ----------------------------------------------------------------------------

[[noreturn]] void damaged(const std::string& what) { throw std::runtime_error(what); }

// Returns a reference into `object`, so the parsed document must outlive its use. `where` is the
// noun phrase that opens the message, as in: a rule has no "line".
const Json& member(const Json& object, const char* key, const char* where) {
    if (!object.is_object()) damaged(std::string(where) + " is not an object");
    const auto found = object.find(key);
    if (found == object.end()) damaged(std::string(where) + " has no \"" + key + "\"");
    return *found;
}

std::string text(const Json& value, const char* where) {
    if (!value.is_string()) damaged(std::string(where) + " is not a text but " + json_excerpt(value));
    return value.get<std::string>();
}

uint32_t whole_number(const Json& value, const char* where) {
    // The parser stores whole numbers without a sign as unsigned, so -1 and 2.0 are both refused.
    // The comparison is made in 64 bits before narrowing, since 4294967296 would otherwise turn
    // into 0.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX)
        damaged(std::string(where) + " is not a number from 0 to " + std::to_string(UINT32_MAX) + " but " +
                json_excerpt(value));
    return value.get<uint32_t>();
}

// Hands back the value it was given, so that a loop can check and iterate in one expression. The
// argument must outlive the loop.
const Json& array(const Json& value, const char* where, bool non_empty) {
    if (!value.is_array()) damaged(std::string(where) + " is not an array but " + json_excerpt(value));
    if (non_empty && value.empty()) damaged(std::string(where) + " is empty");
    return value;
}

Target read_target(const Json& json) {
    Target target;
    target.uri = text(member(json, "uri", "a target"), "a target's URI");
    if (target.uri.empty()) damaged("a target has an empty URI");
    // A target without "python" keeps both names empty. Once the key is there, module and function
    // are both required and must not be empty.
    if (const auto python = json.find("python"); python != json.end()) {
        target.module = text(member(*python, "module", "a Python target"), "a Python module");
        target.function = text(member(*python, "function", "a Python target"), "a Python function");
        if (target.module.empty() || target.function.empty()) damaged("a Python target names no function");
    }
    if (const auto attributes = json.find("attributes"); attributes != json.end())
        for (const Json& pair : array(*attributes, "attributes", false)) {
            // The size is checked before pair[0] and pair[1] are touched, because indexing a
            // constant JSON array past its end is undefined.
            if (!pair.is_array() || pair.size() != 2) damaged("an attribute is not a pair of texts");
            target.attributes.push_back({text(pair[0], "an attribute name"), text(pair[1], "an attribute value")});
        }
    return target;
}

Sequence read_sequence(const Json& json, int depth);
std::vector<std::string> texts(const Json& json, const char* where, bool non_empty_items);

// A missing key means false, matching the writer, which writes such keys only when they are true.
// Another type, such as 1 or "true", is refused instead of converted.
bool flag(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return false;
    if (!found->is_boolean()) damaged(std::string("\"") + key + "\" is not true or false but " + json_excerpt(*found));
    return found->get<bool>();
}

// The field name decides what else must be there: nothing for a flag, bounds for a length, at
// least one value for the other token fields. An unknown field fails the whole file rather than
// being ignored.
TokenCondition read_condition(const Json& json) {
    TokenCondition c;
    c.field = text(member(json, "field", "a token condition"), "a token condition's field");
    // Read before the kind of field is decided, because is_flag_condition is handed the condition
    // as a whole.
    if (const auto values = json.find("values"); values != json.end()) c.values = texts(*values, "a token condition's values", true);
    if (is_flag_condition(c)) {
        // `[lower]` and the other flags take no value
    } else if (c.field == "length") {
        c.least = whole_number(member(json, "least", "a length"), "a length's least");
        if (const auto most = json.find("most"); most != json.end()) c.most = whole_number(*most, "a length's most");
        // Equal bounds pass and mean exactly that length; 5 to 3 is refused.
        if (c.most < c.least) damaged("a length range that holds no length");
    } else if (token_field(c.field)) {
        if (c.values.empty()) damaged("a token condition on " + json_quoted(c.field) + " has no values");
        // Part of speech names are resolved here just to check them, so that an unknown one fails
        // while the file is read. The texts themselves are what the condition keeps.
        if (c.field == "pos")
            for (const std::string& name : c.values)
                if (!pos_from_name(name)) damaged("unknown part of speech " + json_quoted(name));
    } else {
        damaged("unknown token attribute " + json_quoted(c.field));
    }
    c.negated = flag(json, "not");
    return c;
}

// What the rule language lets '!' stand before.
bool negatable(const Element& e) {
    switch (e.kind) {
        case Element::Kind::literal:
        case Element::Kind::pos:
        case Element::Kind::regex:
        case Element::Kind::token:
        case Element::Kind::concept_ref: return true;
        case Element::Kind::group:
            // A group qualifies when each alternative is a single element that one_token accepts;
            // one alternative of two elements is enough to refuse the '!'.
            return std::all_of(e.branches.begin(), e.branches.end(),
                               [](const Sequence& branch) { return branch.size() == 1 && one_token(branch.front()); });
        case Element::Kind::capture:
        case Element::Kind::wildcard: return false;
    }
    return false;
}

// The first known key in the order tested here decides the kind: an object with both "literal" and
// "group" is read as a literal, and its group is ignored.
Element read_element(const Json& json, int depth) {
    // Bounds the recursion. A rule's own sequences start at depth 0 and each capture or group adds
    // one; a depth equal to deepest_nesting still passes.
    if (depth > deepest_nesting) damaged("a pattern nests deeper than " + std::to_string(deepest_nesting));
    if (!json.is_object()) damaged("a pattern element is not an object");
    Element e;
    // The kind is not assigned in this branch, which depends on literal being what a fresh Element
    // has.
    if (const auto found = json.find("literal"); found != json.end()) {
        e.text = text(*found, "a literal");
        if (e.text.empty()) damaged("a literal is empty");
        // Files of the first version decided the case of each token of a text on its own.
        e.any_case = matches_any_case(e.text);
        // An explicit "case" overrides the value derived from the text above.
        if (const auto written = json.find("case"); written != json.end()) {
            const std::string c = text(*written, "a literal's case");
            if (c != "any" && c != "exact") damaged("unknown case " + json_quoted(c));
            e.any_case = c == "any";
        }
    } else if (const auto token = json.find("token"); token != json.end()) {
        e.kind = Element::Kind::token;
        for (const Json& condition : array(*token, "a token test", true)) e.conditions.push_back(read_condition(condition));
    } else if (json.contains("wildcard")) {
        e.kind = Element::Kind::wildcard;
    } else if (const auto pos = json.find("pos"); pos != json.end()) {
        e.kind = Element::Kind::pos;
        const auto known = pos_from_name(text(*pos, "a part of speech"));
        // The earlier call to text has established that this is a string, so get_ref cannot throw
        // here.
        if (!known) damaged("unknown part of speech " + json_quoted(pos->get_ref<const std::string&>()));
        e.pos = *known;
    } else if (const auto regex = json.find("regex"); regex != json.end()) {
        e.kind = Element::Kind::regex;
        e.text = text(*regex, "a regular expression");
    } else if (const auto concept_ref = json.find("concept"); concept_ref != json.end()) {
        e.kind = Element::Kind::concept_ref;
        e.text = text(*concept_ref, "a concept");
        if (e.text.empty()) damaged("a concept element is empty");
        // Files written before concept references kept their place have neither.
        if (const auto line = json.find("line"); line != json.end()) e.line = whole_number(*line, "a concept's line");
        if (const auto column = json.find("column"); column != json.end())
            e.column = whole_number(*column, "a concept's column");
        if (const auto where = json.find("where"); where != json.end())
            for (const Json& condition : array(*where, "a concept's conditions", true)) {
                // Filled in place. The reference stays valid because nothing is added to
                // e.attributes until the next round of the loop.
                AttributeCondition& read = e.attributes.emplace_back();
                read.key = text(member(condition, "key", "an attribute condition"), "an attribute name");
                // Empty texts are allowed among the values, so a condition can ask for an empty
                // attribute value; an empty list is refused on the next line.
                read.values = texts(member(condition, "values", "an attribute condition"), "attribute values", false);
                if (read.values.empty()) damaged("an attribute condition has no values");
                read.negated = flag(condition, "not");
            }
    } else if (const auto capture = json.find("capture"); capture != json.end()) {
        e.kind = Element::Kind::capture;
        // One level deeper than the capture itself, as for the branches of a group below.
        e.branches.push_back(read_sequence(*capture, depth + 1));
        e.target = read_target(member(json, "target", "a capture"));
    } else if (const auto group = json.find("group"); group != json.end()) {
        e.kind = Element::Kind::group;
        for (const Json& branch : array(*group, "a group", true)) e.branches.push_back(read_sequence(branch, depth + 1));
    } else {
        damaged("a pattern element of no known kind: " + json_excerpt(json));
    }
    // Read after the kind and the branches, because negatable decides by both.
    e.negated = flag(json, "not");
    if (e.negated && !negatable(e)) damaged("a negated pattern element that is not one token: " + json_excerpt(json));
    // Without the key the element keeps its default repeat, matching the writer, which leaves the
    // key out for once.
    if (const auto repeat = json.find("repeat"); repeat != json.end()) {
        const std::string r = text(*repeat, "a repeat");
        if (r == "range") {
            e.repeat = Element::Repeat::range;
            e.least = whole_number(member(json, "least", "a repetition"), "a repetition's least");
            // Set before looking for "most", so that a range without an upper bound is unbounded.
            e.most = Element::none_most;
            if (const auto most = json.find("most"); most != json.end())
                e.most = whole_number(*most, "a repetition's most");
            // Refuses 0 to 0 and reversed bounds such as 3 to 2. A lower bound of 0 with a
            // positive upper one passes.
            if (e.most == 0 || e.most < e.least) damaged("a repetition that matches nothing");
        } else if (r == "?")
            e.repeat = Element::Repeat::optional;
        else if (r == "*")
            e.repeat = Element::Repeat::any;
        else if (r == "+")
            e.repeat = Element::Repeat::some;
        else
            damaged("unknown repeat " + json_quoted(r));
    }
    return e;
}

// An empty sequence is refused, which is why the writer leaves out an empty before or after
// instead of writing []. Elements side by side share one depth.
Sequence read_sequence(const Json& json, int depth) {
    Sequence sequence;
    for (const Json& element : array(json, "a pattern", true)) sequence.push_back(read_element(element, depth));
    return sequence;
}

Origin read_origin(const Json& json) {
    const uint32_t line = whole_number(member(json, "line", "a rule"), "a rule's line");
    return {text(member(json, "file", "a rule"), "a rule's file"), line};
}

// `non_empty_items` concerns the texts, not the list: an empty list passes either way, and callers
// that need at least one item check for it themselves.
std::vector<std::string> texts(const Json& json, const char* where, bool non_empty_items) {
    std::vector<std::string> items;
    for (const Json& item : array(json, where, false)) {
        items.push_back(text(item, where));
        if (non_empty_items && items.back().empty()) damaged(std::string(where) + " holds an empty text");
    }
    return items;
}

}  // namespace

// Drops the directories, so "rules/news/a.rules" is stored as "a.rules" and the domain file does
// not reveal or depend on where its sources lay. A plain name such as "rules" stays as it is.
std::string stored_file_name(const std::string& file) {
    return std::filesystem::path(file).filename().string();
}

// Works on its arguments alone and writes no file. The name, sources and concepts come from
// `facts`, the lexicons and rules from `source`, both in the order they are held there.
std::string domain_file_json(const RuleSource& source, const DomainFileFacts& facts) {
    Json lexicons = Json::array();
    for (const Lexicon& lexicon : source.lexicons)
        lexicons.push_back({{"file", stored_file_name(lexicon.origin.file)},
                            {"line", lexicon.origin.line},
                            {"entries", lexicon.entries},
                            {"target", target_json(lexicon.target)}});
    Json rules = Json::array();
    for (const Rule& rule : source.rules) {
        Json json{{"file", stored_file_name(rule.origin.file)},
                  {"line", rule.origin.line},
                  {"pattern", sequence_json(rule.pattern)}};
        // The optional keys are written only where they say something; read_domain_file_json takes
        // their absence as no context and no "all".
        if (!rule.before.empty()) json["before"] = sequence_json(rule.before);
        if (!rule.after.empty()) json["after"] = sequence_json(rule.after);
        if (rule.all_matches) json["all"] = true;
        rules.push_back(std::move(json));
    }
    // The ordered JSON type keeps keys as inserted, so "format" and "version" stand at the start
    // of the file and equal input gives equal text.
    const Json file{{"format", "kelvra-domain"}, {"version", domain_format_version},
                    {"name", facts.name},        {"sources", facts.sources},
                    {"concepts", facts.concepts}, {"lexicons", std::move(lexicons)},
                    {"rules", std::move(rules)}};
    // Strict handling throws on text that is not UTF-8. Replacing the bytes would store a literal
    // or entry different from the one in the rules.
    return file.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
}

// Checks the format name, then the version, then the content, so a foreign JSON file is reported
// as such and not as a damaged domain. `facts` is filled along the way and may be partly set when
// this throws; the RuleSource is returned only when complete.
RuleSource read_domain_file_json(std::string_view text_in, DomainFileFacts& facts) {
    const Json file = parse_untrusted_json(text_in, deepest_domain_file_nesting);
    if (!file.is_object()) damaged("not a kelvra domain file: it holds " + json_excerpt(file) + ", not an object");
    const auto format = file.find("format");
    if (format == file.end()) damaged("not a kelvra domain file: it has no \"format\"");
    // Comparing the JSON value directly also covers a "format" that is not a text: it is simply
    // unequal.
    if (*format != "kelvra-domain")
        damaged("not a kelvra domain file: its \"format\" is " + json_excerpt(*format) + ", not \"kelvra-domain\"");
    const Json& version = member(file, "version", "the file");
    if (!version.is_number_integer())
        damaged("the format version must be a whole number, not " + json_excerpt(version));
    // An unsigned number beyond the signed 64-bit range turns negative in this conversion and so
    // fails the lower bound; 18446744073709551615 becomes -1.
    if (version.get<int64_t>() < 1 || version.get<int64_t>() > domain_format_version)
        damaged("format version " + version.dump() + " is not a version that this engine reads (1 to " +
                std::to_string(domain_format_version) + "); compile the domain again");
    facts.name = text(member(file, "name", "the file"), "the name");
    facts.sources = texts(member(file, "sources", "the file"), "the sources", false);
    facts.concepts = texts(member(file, "concepts", "the file"), "the concepts", true);
    RuleSource source;
    for (const Json& lexicon : array(member(file, "lexicons", "the file"), "the lexicons", false)) {
        // The lexicon is filled in place, so its order in the file is its order in the source.
        Lexicon& read = source.lexicons.emplace_back();
        read.origin = read_origin(lexicon);
        for (const Json& entry : array(member(lexicon, "entries", "a lexicon"), "a lexicon's entries", true)) {
            read.entries.push_back(texts(entry, "a lexicon entry", true));
            // An empty entry has to be caught here, since texts accepts an empty list.
            if (read.entries.back().empty()) damaged("a lexicon entry has no tokens");
        }
        read.target = read_target(member(lexicon, "target", "a lexicon"));
    }
    for (const Json& rule : array(member(file, "rules", "the file"), "the rules", false)) {
        Rule& read = source.rules.emplace_back();
        read.origin = read_origin(rule);
        // Pattern, before and after each start counting at depth 0, so nesting in one does not use
        // up the allowance of another.
        read.pattern = read_sequence(member(rule, "pattern", "a rule"), 0);
        if (const auto before = rule.find("before"); before != rule.end()) read.before = read_sequence(*before, 0);
        if (const auto after = rule.find("after"); after != rule.end()) read.after = read_sequence(*after, 0);
        read.all_matches = flag(rule, "all");
    }
    return source;
}

}  // namespace kelvra_engine::rules
