// Provisional check; the codec branch brings the full one.
#include "document_data.h"

#include <string>

namespace kelvra_documents {

void check_consistent(const DocumentData& d) {
    auto fail = [](const std::string& what) { throw InconsistentDocument(what); };
    const uint64_t texts = d.texts.size();
    uint64_t next_token = 0, next_concept = 0;
    for (const SentenceRecord& s : d.sentences) {
        if (s.first_token != next_token || s.first_concept != next_concept) fail("sentences out of order");
        next_token += s.token_count;
        next_concept += s.concept_count;
        if (s.begin > s.end || s.end > d.length) fail("a sentence outside the text");
    }
    if (next_token != d.tokens.size() || next_concept != d.concepts.size()) fail("records not covered");
    for (const TokenRecord& t : d.tokens)
        if (t.begin > t.end || t.end > d.length || t.pos >= texts || t.lemma >= texts || t.stem >= texts)
            fail("a token out of range");
    uint64_t next_attribute = 0;
    for (size_t i = 0; i < d.concepts.size(); ++i) {
        const ConceptRecord& c = d.concepts[i];
        if (c.begin > c.end || c.end > d.length || c.uri >= texts || c.first_token > c.token_end ||
            c.token_end > d.tokens.size() || c.sentence >= d.sentences.size() ||
            c.first_attribute != next_attribute ||
            uint64_t{c.first_attribute} + c.attribute_count > d.attributes.size())
            fail("a concept out of range");
        const SentenceRecord& s = d.sentences[c.sentence];
        if (i < s.first_concept || i >= uint64_t{s.first_concept} + s.concept_count) fail("a concept in another sentence");
        next_attribute += c.attribute_count;
    }
    for (const AttributeRecord& a : d.attributes)
        if (a.name >= texts || a.value >= texts) fail("an attribute out of range");
}

}  // namespace kelvra_documents
