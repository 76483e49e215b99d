// Compiling rule files into a domain file: what dax_api_compile_domain and kelvra_compile do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/options.h"
#include "rule_source.h"

namespace kelvra_engine::rules {

// The tokens that analysis makes of a literal or lexicon entry (ICU's word boundaries,
// white space dropped).
std::vector<std::string> analysis_tokens(std::string_view text);

// Options, all texts:
//   "source"  rule files, several separated by ':', read in that order;
//   "rules"   rule text given directly, named "rules" in errors (instead of or after "source");
//   "output"  the domain file to write, ending in ".kdom" (written whole or not at all);
//   "name"    the domain's name; by default the output's file name without ".kdom".
// Returns {"name", "file", "sources", "rules", "lexicons", "lexicon_entries", "concepts",
// "unresolved"} with counts, and under "unresolved" the rules' references to concepts that
// no lexicon or rule of the compiled text makes, in the order written:
// [{"concept", "file", "line", "column"}, ...] (each also a warning in the log). A rule file that
// does not compile fails with status code 5 and CompileError::json() as its message; unusable
// options or unreadable sources with code 4. Errors, references and warnings name a rule file
// as "source" gives it; the domain file and "sources" keep its base name alone.
std::string compile_domain(const OptionMap& options);

}  // namespace kelvra_engine::rules
