// An engine result read whole into flat tables: what a Python document needs of it, taken
// through the engine's C calls alone, with no Python object involved (the caller may have
// released the GIL).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra_documents {

// Offsets count code points, ends exclusive. Texts that repeat (parts of speech, lemmas
// and stems) are stored once per result and named by their index in `pos_names` or `forms`.
struct TokenRecord {
    int32_t begin, end;
    int32_t pos, lemma, stem;
};

struct SentenceRecord {
    int32_t begin, end;
    int32_t first_token, token_count;
    int32_t first_concept, concept_count;
};

struct ConceptRecord {
    std::string uri;
    int32_t begin, end;
    // The tokens it covers: [first_token, token_end) in the result's tokens.
    int32_t first_token, token_end;
    int32_t sentence;
    std::vector<std::pair<std::string, std::string>> attributes;
};

struct ResultTables {
    std::string id, language;
    std::vector<SentenceRecord> sentences;
    std::vector<TokenRecord> tokens;
    std::vector<ConceptRecord> concepts;
    std::vector<std::string> pos_names, forms;
};

// Reads the engine result `result` (an SDK result handle) of `text`, which has `length` code
// points. Throws std::invalid_argument when the result is not one of that text, and
// std::runtime_error when the engine refuses the handle or the result changes under the read.
ResultTables read_result(void* result, std::string_view text, size_t length);

}  // namespace kelvra_documents
