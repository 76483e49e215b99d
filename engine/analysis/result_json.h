// The JSON documents of an analysis result (the format is described in docs/result-json.md).
#pragma once

#include <string>

#include "analysis_result.h"

namespace kelvra_engine {

// id, language, length, sentences with their tokens and concepts.
std::string result_json(const Document& document, const AnalysisFacts& facts);
// The analysis: language and how it was chosen, counts, options, lexicon, engine version.
std::string metadata_json(const Document& document, const AnalysisFacts& facts);
// The annotation stream of every sentence, entry by entry, deleted concepts included.
std::string internal_json(const Document& document, const AnalysisFacts& facts);

}  // namespace kelvra_engine
