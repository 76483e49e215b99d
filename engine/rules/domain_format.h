// The domain file (.kdom): a compiled rule set as a versioned JSON document.
//
//   {"format": "kelvra-domain", "version": 1, "name": "people",
//    "sources": ["people.rules"],
//    "concepts": ["Person", "City"],
//    "lexicons": [{"file": "people.rules", "line": 3, "entries": [["New", "York"], ["Paris"]],
//                  "target": {"uri": "City", "attributes": [["country", "FR"]]}}],
//    "rules": [{"file": "people.rules", "line": 5, "pattern": [
//                {"capture": [{"pos": "Prop", "repeat": "+"}, {"literal": "Inc"}],
//                 "target": {"uri": "Company"}}]}]}
//
// Pattern elements are {"literal"}, {"pos"}, {"regex"}, {"concept", "line", "column"},
// {"capture", "target"} and {"group": [branches]}, each with an optional "repeat" of "?", "*"
// or "+". A concept's "line" and "column" (in characters, from 1) say where the reference
// was written in its rule's file; files written without them read as 0. A Python
// target is {"uri": function, "python": {"module": ..., "function": ...}}. Lexicon entries
// are kept as the tokens they match, so loading needs no segmentation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rule_source.h"

namespace kelvra_engine::rules {

inline constexpr int domain_format_version = 1;

// The deepest nesting of JSON containers that a domain file of patterns nested no deeper
// than the rule language allows can have: three per level of a pattern, and a few around.
inline constexpr int deepest_domain_file_nesting = 3 * deepest_nesting + 8;

struct DomainFileFacts {
    std::string name;
    std::vector<std::string> sources;
    std::vector<std::string> concepts;
};

std::string domain_file_json(const RuleSource& source, const DomainFileFacts& facts);

// Throws std::runtime_error saying what is wrong when the text is no domain file of this
// format version.
RuleSource read_domain_file_json(std::string_view text, DomainFileFacts& facts);

}  // namespace kelvra_engine::rules
