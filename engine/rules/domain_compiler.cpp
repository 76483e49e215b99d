// Compiling rule files into a domain file.
#include "domain_compiler.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/api_error.h"
#include "core/log.h"
#include "core/utf8.h"
#include "domain_format.h"
#include "rule_set.h"
#include "text/segmenter.h"

namespace kelvra_engine::rules {
namespace {

namespace fs = std::filesystem;

// Turns rule text into one JSON domain file and returns a JSON summary of it. compile_domain
// checks its options, parses the rule files in their given order and then the inline text into one
// RuleSource, builds a RuleSet from that, and writes the output last, so a failed parse leaves an
// existing domain file as it was. The parser gets analysis_tokens as its tokenizer, which cuts
// text with the English segmenter. Compile errors become ApiErrors carrying their JSON report,
// while references to concepts that nothing makes end up as warnings and summary entries.
constexpr uintmax_t largest_rule_file = 256u << 20;

// Empty pieces are dropped, so "a.rules::b.rules:" gives "a.rules" and "b.rules", and an empty
// text gives no paths. A path that itself contains ':' cannot be expressed.
std::vector<std::string> split_paths(std::string_view paths) {
    std::vector<std::string> split;
    while (!paths.empty()) {
        const size_t colon = paths.find(':');
        if (const std::string_view path = paths.substr(0, colon); !path.empty()) split.emplace_back(path);
        if (colon == std::string_view::npos) break;
        paths.remove_prefix(colon + 1);
    }
    return split;
}

std::string read_rule_file(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) throw ApiError(invalid_argument, "cannot read rule file " + printable(path) + ": " + error.message());
    // Checked before the file is opened, so an oversized file is refused without being loaded into
    // memory.
    if (size > largest_rule_file)
        throw ApiError(invalid_argument, "rule file " + printable(path) + " is larger than 256 MiB");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting an empty buffer sets the fail bit of `text`, not of `in`, so an empty file passes
    // the check below and reads as an empty text.
    text << in.rdbuf();
    if (!in) throw ApiError(invalid_argument, "cannot read rule file " + printable(path));
    // Called on an rvalue, str() can hand over the buffer instead of copying a text of up to 256
    // MiB.
    return std::move(text).str();
}

// Written beside the target and renamed over it, so a reader never sees half a file.
void write_whole(const fs::path& output, const std::string& content) {
    // Process id and serial together keep the partial names of concurrent writers apart, across
    // processes and across threads; the first write of process 4711 to a.kdom goes to
    // "a.kdom.partial-4711-0".
    static std::atomic<unsigned> serial{0};
    const fs::path partial = output.string() + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << content;
        // Closing flushes the buffer, so an error such as a full disk shows in the stream state
        // before the rename.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw ApiError(runtime_failure, "cannot write domain file " + printable(output.string()));
        }
    }
    std::error_code error;
    fs::rename(partial, output, error);
    if (error) {
        // A second error code, because the message below still needs the text of the rename's
        // error.
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw ApiError(runtime_failure, "cannot write domain file " + printable(output.string()) + ": " + error.message());
    }
}

using Json = nlohmann::ordered_json;

// References to concepts that no lexicon or rule of the compiled text makes, in the order
// written: they match nothing unless a domain before this one in a pipeline makes them.
class UnresolvedReferences {
public:
    // The constructor does the whole walk, so `list` is complete once the object exists. Taking
    // before, pattern and after in this order keeps the references in reading order.
    UnresolvedReferences(const RuleSet& rules, const std::string& domain)
        : made_(rules.concepts().begin(), rules.concepts().end()), domain_(domain) {
        for (const Rule& rule : rules.source().rules)
            for (const Sequence* part : {&rule.before, &rule.pattern, &rule.after}) add(*part, rule.origin);
    }
    // [{"concept", "file", "line", "column"}, ...]
    Json list = Json::array();

private:
    void add(const Sequence& pattern, const Origin& origin) {
        for (const Element& e : pattern) {
            if (e.kind == Element::Kind::concept_ref && !made_.contains(e.text)) {
                list.push_back({{"concept", e.text}, {"file", origin.file}, {"line", e.line}, {"column", e.column}});
                log(log_warning, printable(origin.file) + ":" + std::to_string(e.line) + ":" +
                                     std::to_string(e.column) + ": no lexicon or rule of domain " +
                                     printable(domain_) + " makes the concept " + printable(e.text) +
                                     " that this rule refers to");
            }
            // Groups and captures both keep their content in branches, so this reaches references
            // at any depth.
            for (const Sequence& branch : e.branches) add(branch, origin);
        }
    }

    const std::unordered_set<std::string> made_;
    // Held by reference: the caller's name must outlive this object.
    const std::string& domain_;
};

}  // namespace

std::vector<std::string> analysis_tokens(std::string_view text) {
    static const Language& english = *find_language("english");
    std::vector<std::string> tokens;
    // Spans are half-open byte ranges into `text`: 4 to 9 gives the 5 bytes from offset 4. The
    // tokens are copies, so they outlive `text`.
    for (const TokenSpan& span : segment(text, english).tokens)
        tokens.emplace_back(text.substr(span.byte_begin, span.byte_end - span.byte_begin));
    return tokens;
}

std::string compile_domain(const OptionMap& options) {
    note_unknown_options(options, {"source", "rules", "output", "name"}, "compile options");
    const std::vector<std::string> sources = split_paths(option_or(options, "source", ""));
    // Looked up with find rather than option_or, so a "rules" option that is present but empty
    // still counts as given.
    const auto inline_rules = options.find("rules");
    if (sources.empty() && inline_rules == options.end())
        throw ApiError(invalid_argument, "compile options name no rules: give \"source\" (rule files "
                                         "separated by ':') or \"rules\" (rule text)");
    const std::string output = option_or(options, "output", "");
    // The suffix alone is 5 characters long, so a bare ".kdom" is refused and "a.kdom" is the
    // shortest name accepted.
    if (output.size() <= 5 || !output.ends_with(".kdom"))
        throw ApiError(invalid_argument, "compile option \"output\" is \"" + printable(output) +
                                             "\": it names the domain file to write, ending in \".kdom\"");
    // Only the last extension goes: "out/news.v2.kdom" gives the name "news.v2".
    std::string name = option_or(options, "name", fs::path(output).stem().string());
    // Checked up front because domain_file_json writes strictly and would throw on such a name
    // after all the parsing.
    if (first_invalid_utf8(name) != std::string::npos)
        throw ApiError(invalid_argument, "compile option \"name\" is not valid UTF-8");

    RuleSource source;
    DomainFileFacts facts{name, {}, {}};
    try {
        for (const std::string& path : sources) {
            std::error_code error;
            // Compares the files themselves, not their spelling, so another path or a link to the
            // same file is caught before the write could replace the rule source. A path that
            // cannot be examined counts as different here and is reported by read_rule_file.
            if (fs::exists(output) && fs::equivalent(path, output, error))
                throw ApiError(invalid_argument, "compile option \"output\" names the rule file " + printable(path));
            // Named as given, so that an error or a warning tells apart files of one base name.
            parse_rules(read_rule_file(path), path, analysis_tokens, source);
            facts.sources.push_back(stored_file_name(path));
        }
        if (inline_rules != options.end()) {
            parse_rules(inline_rules->second, "rules", analysis_tokens, source);
            facts.sources.push_back("rules");
        }
    } catch (const CompileError& e) {
        throw ApiError(json_report, e.json());
    }
    std::unique_ptr<const RuleSet> rules;
    try {
        // Building the set can raise compile errors of its own, hence the second handler. `source`
        // is moved from here on; later steps go through rules->source().
        rules = std::make_unique<const RuleSet>(std::move(source));
    } catch (const CompileError& e) {
        throw ApiError(json_report, e.json());
    }
    facts.concepts = rules->concepts();
    write_whole(output, domain_file_json(rules->source(), facts));

    // Listing the unresolved references also logs their warnings, so these appear only once the
    // domain file is in place.
    const Json summary{{"name", name},
                                         {"file", output},
                                         {"sources", facts.sources},
                                         {"rules", rules->rules().size()},
                                         {"lexicons", rules->source().lexicons.size()},
                                         {"lexicon_entries", rules->lexicon_entries()},
                                         {"concepts", rules->concepts().size()},
                                         {"unresolved", UnresolvedReferences(*rules, name).list}};
    log(log_info, "compiled domain " + printable(name) + " into " + printable(output) + ": " +
                      std::to_string(rules->rules().size()) + " rules, " +
                      std::to_string(rules->lexicon_entries()) + " lexicon entries, " +
                      std::to_string(rules->concepts().size()) + " concepts");
    // Paths may hold bytes that are not UTF-8. They are replaced rather than thrown on, since the
    // domain file is already written and a throw would report a failure.
    return summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelvra_engine::rules
