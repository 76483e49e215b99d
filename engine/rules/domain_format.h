// The domain file (.kdom): a compiled rule set as a versioned JSON document.
//
//   {"format": "kelvra-domain", "version": 2, "name": "people",
//    "sources": ["people.rules"],
//    "concepts": ["Person", "City"],
//    "lexicons": [{"file": "people.rules", "line": 3, "entries": [["New", "York"], ["Paris"]],
//                  "target": {"uri": "City", "attributes": [["country", "FR"]]}}],
//    "rules": [{"file": "people.rules", "line": 5, "pattern": [
//                {"capture": [{"pos": "Prop", "repeat": "+"}, {"literal": "Inc"}],
//                 "target": {"uri": "Company"}}]}]}
//
// Pattern elements are {"literal", "case"}, {"pos"}, {"regex"}, {"concept", "line", "column",
// "where"}, {"capture", "target"}, {"group": [branches]}, {"token": [conditions]} and
// {"wildcard": true}, each with an optional "not": true and "repeat" of "?", "*", "+" or
// "range" (with "least" and "most", none for no bound). A condition is {"field", "values",
// "least", "most", "not"}; an attribute condition {"key", "values", "not"}. A rule may have
// "before" and "after" context patterns and "all": true. A concept's "line" and "column" (in
// characters, from 1) say where the reference was written in its rule's file; files written
// without them read as 0. A Python target is {"uri", "python": {"module", "function"}}.
// Lexicon entries are kept as the tokens they match, so loading needs no segmentation.
// Version 1 files (no "case": each token of a literal by its own spelling) still load.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rule_source.h"

namespace kelvra_engine::rules {

inline constexpr int domain_format_version = 2;

// The deepest nesting of JSON containers that a domain file of patterns nested no deeper
// than the rule language allows can have: three per level of a pattern, and a few around.
inline constexpr int deepest_domain_file_nesting = 3 * deepest_nesting + 8;

struct DomainFileFacts {
    std::string name;
    std::vector<std::string> sources;
    std::vector<std::string> concepts;
};

// A rule file as a domain file names it: by its base name, for where the domain was compiled
// is no part of it ("rules" for rule text stays "rules").
std::string stored_file_name(const std::string& file);

// Each lexicon's and rule's file is written by its `stored_file_name`.
std::string domain_file_json(const RuleSource& source, const DomainFileFacts& facts);

// Throws std::runtime_error saying what is wrong when the text is no domain file of a format
// version this engine reads.
RuleSource read_domain_file_json(std::string_view text, DomainFileFacts& facts);

}  // namespace kelvra_engine::rules
