// One analysed document as flat records: what kelvra.Document and its token views read, what
// the engine's result is read into and what the document file format holds. Plain C++, no
// Python: built and checked without the GIL.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra_documents {

// Offsets count code points of the document's text, ends exclusive. Fields named for a text
// (pos, lemma, stem, uri, name, value) are indices into DocumentData::texts.
struct SentenceRecord {
    uint32_t begin, end, first_token, token_count, first_concept, concept_count;
};
struct TokenRecord {
    uint32_t begin, end, pos, lemma, stem;
};
// In the engine's order: by sentence, an outer concept before those inside it.
struct ConceptRecord {
    uint32_t begin, end, uri, first_token, token_end, sentence, first_attribute, attribute_count;
};
struct AttributeRecord {
    uint32_t name, value;
};

struct DocumentData {
    std::string id, language;
    // How the language was found ("named", "identified", ...), "" when unknown.
    std::string language_source;
    uint32_t length = 0;  // code points of the text
    std::vector<SentenceRecord> sentences;
    std::vector<TokenRecord> tokens;
    std::vector<ConceptRecord> concepts;
    std::vector<AttributeRecord> attributes;
    std::vector<std::string> texts;
};

// Records that contradict each other or the text's length.
class InconsistentDocument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws InconsistentDocument unless every index names an existing entry, every offset lies
// within `length` with begin <= end, the sentences cover the tokens in order (first_token of
// each is the token count of those before it; together they hold every token) and their
// concepts likewise cover the concepts in order, each concept's sentence is the one that
// holds it, its tokens lie within the document's, and its attributes within the attributes.
// Readers index the records unchecked once this passed.
void check_consistent(const DocumentData& document);

}  // namespace kelvra_documents
