// Pipelines: "english,people(level=high),places", a language and the domains to run, each
// with options in parentheses. Parsed into components, and resolved against the domain
// search path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/options.h"

namespace kelvra_engine {

struct PipelineComponent {
    enum class Kind { language, domain };
    Kind kind;
    std::string name;      // a language name or "auto"; or a domain name
    OptionMap options;     // from the parentheses; empty without them
    size_t position = 0;   // where the name starts, in characters of the text it came from

    bool operator==(const PipelineComponent&) const = default;
};

// A pipeline or entries text that does not parse, or names a domain that cannot be used.
// Its message is a JSON document (status code 5):
// {"error":"pipeline","message":"...","position":12,"expected":"')'","found":"end of text",
//  "pipeline":"<the text>"}. The text's member is named like "error": "pipeline" or "entries".
class PipelineError : public ApiError {
public:
    PipelineError(std::string_view what, std::string_view text, size_t position,
                  std::string expected, std::string found);

    size_t position() const { return position_; }  // in characters
    const std::string& expected() const { return expected_; }
    const std::string& found() const { return found_; }

private:
    size_t position_;
    std::string expected_;
    std::string found_;
};

// Components separated by ','; blanks around names, parentheses, '=' and separators are
// ignored; an empty or blank text is the empty pipeline. A name that is a language of the
// engine, or "auto", is the language (at most one); every other name is a domain, named once.
// Options: name=value pairs separated by ','; a name is [A-Za-z0-9_.-]+, a value a run of
// characters other than blanks and ,;()=" or a quoted text with \" and \\ escapes.
// Throws PipelineError.
std::vector<PipelineComponent> parse_pipeline(std::string_view text);

// The components as a JSON array: {"type":"language","name":"english"},
// {"type":"domain","name":"people","options":{"level":"high"}}; "options" only when there
// are some.
std::string pipeline_json(const std::vector<PipelineComponent>& components);

// A component with the domain file its name resolves to; languages resolve to nothing.
struct ResolvedComponent {
    PipelineComponent component;
    std::optional<std::string> file;  // set for a domain found on the search path
};

struct ExpandRequest {
    std::string_view entries;     // more components, separated by ';'
    bool entries_first = false;   // the entries go before the pipeline's components
    bool require_found = false;   // a domain not on the search path is an error
    std::string_view extra_path;  // folders separated by ':', searched before the search path
};

// The pipeline's components and the entries', in the order asked for, each domain resolved
// to "<name>.kdom" on the extra folders, then the domain search path. The language and a
// domain may be named once over both texts. Throws PipelineError.
std::vector<ResolvedComponent> expand_pipeline(std::string_view pipeline,
                                               const ExpandRequest& request);

// As pipeline_json, each domain with "found" and, when found, its "file".
std::string expanded_json(const std::vector<ResolvedComponent>& components);

}  // namespace kelvra_engine
