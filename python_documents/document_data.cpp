// The consistency check that lets readers index a document's records unchecked.
#include "document_data.h"

#include <string>

namespace kelvra_documents {
namespace {

// Every failed check ends here, so callers catch one exception type, and [[noreturn]] lets the
// code after a failed check rely on the condition having held.
[[noreturn]] void refuse(const std::string& message) { throw InconsistentDocument(message); }

std::string record(const char* kind, size_t index) { return std::string(kind) + " " + std::to_string(index); }

// Sums of uint32 fields are taken in 64 bits: a begin near 2^32 plus a count must not wrap
// round to something that looks in range.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_span(const char* kind, size_t index, uint64_t begin,
                                                         uint64_t end, uint32_t length) {
    // A span that is both reversed and too long is reported as reversed; past this branch the only
    // fault left is an end beyond the text.
    if (begin > end) {
        refuse(record(kind, index) + " begins at character " + std::to_string(begin) + ", after its end at " +
               std::to_string(end));
    }
    refuse(record(kind, index) + " ends after the text's " + std::to_string(length) + " characters (at " +
           std::to_string(end) + ")");
}

inline void check_span(const char* kind, size_t index, uint64_t begin, uint64_t end, uint32_t length) {
    // Ends are exclusive, so an empty span passes even at the very end: with length 10, 10 to 10
    // is accepted and 10 to 11 refused. begin needs no comparison with length, since begin <= end
    // <= length bounds it.
    if (begin > end || end > length) [[unlikely]] refuse_span(kind, index, begin, end, length);
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse_text(const char* kind, size_t index, const char* field,
                                                         uint32_t text, size_t texts) {
    refuse(record(kind, index) + "'s " + field + " names text " + std::to_string(text) + " of " +
           std::to_string(texts));
}

inline void check_text(const char* kind, size_t index, const char* field, uint32_t text, size_t texts) {
    // With an empty pool even index 0 is refused, so a document with any token, concept or
    // attribute needs at least one text.
    if (text >= texts) [[unlikely]] refuse_text(kind, index, field, text, texts);
}

}  // namespace

// Stops at the first contradiction and changes nothing. Sentences go first because their counts
// must add up to the token and concept totals.
void check_consistent(const DocumentData& document) {
    const size_t texts = document.texts.size();
    const uint32_t length = document.length;
    const size_t token_total = document.tokens.size();
    const size_t concept_total = document.concepts.size();

    uint64_t tokens_before = 0, concepts_before = 0;
    for (size_t s = 0; s < document.sentences.size(); ++s) {
        const SentenceRecord& sentence = document.sentences[s];
        check_span("sentence", s, sentence.begin, sentence.end, length);
        // Equality rules out both gaps and overlaps: sentences of 3 and 2 tokens must start at 0
        // and 3. A sentence without tokens must still carry the running total.
        if (sentence.first_token != tokens_before) {
            refuse(record("sentence", s) + "'s first token is " + std::to_string(sentence.first_token) +
                   ", but the sentences before it hold " + std::to_string(tokens_before) + " tokens");
        }
        tokens_before += sentence.token_count;
        if (tokens_before > token_total) {
            refuse("the sentences up to " + record("sentence", s) + " hold " + std::to_string(tokens_before) +
                   " tokens, more than the document's " + std::to_string(token_total));
        }
        if (sentence.first_concept != concepts_before) {
            refuse(record("sentence", s) + "'s first concept is " + std::to_string(sentence.first_concept) +
                   ", but the sentences before it hold " + std::to_string(concepts_before) + " concepts");
        }
        concepts_before += sentence.concept_count;
        // Has to come before the loop below, which indexes concepts up to this total without a
        // bounds check of its own.
        if (concepts_before > concept_total) {
            refuse("the sentences up to " + record("sentence", s) + " hold " + std::to_string(concepts_before) +
                   " concepts, more than the document's " + std::to_string(concept_total));
        }
        for (uint64_t c = sentence.first_concept; c < concepts_before; ++c) {
            if (document.concepts[c].sentence != s) {
                refuse(record("concept", c) + " names sentence " + std::to_string(document.concepts[c].sentence) +
                       ", but sentence " + std::to_string(s) + " holds it");
            }
        }
    }
    // The loop refuses only too many tokens; this catches those left over after the last sentence,
    // including tokens in a document with no sentences.
    if (tokens_before != token_total) {
        refuse("the sentences hold " + std::to_string(tokens_before) + " of the document's " +
               std::to_string(token_total) + " tokens");
    }
    if (concepts_before != concept_total) {
        refuse("the sentences hold " + std::to_string(concepts_before) + " of the document's " +
               std::to_string(concept_total) + " concepts");
    }

    // Token offsets are compared with the text alone, not with their sentence or neighbouring
    // tokens, so passing does not promise nesting or ascending order.
    for (size_t t = 0; t < token_total; ++t) {
        const TokenRecord& token = document.tokens[t];
        check_span("token", t, token.begin, token.end, length);
        check_text("token", t, "part of speech", token.pos, texts);
        check_text("token", t, "lemma", token.lemma, texts);
        check_text("token", t, "stem", token.stem, texts);
    }

    const size_t attribute_total = document.attributes.size();
    for (size_t c = 0; c < concept_total; ++c) {
        const ConceptRecord& concept_record = document.concepts[c];
        check_span("concept", c, concept_record.begin, concept_record.end, length);
        check_text("concept", c, "uri", concept_record.uri, texts);
        // token_end is an exclusive index, not a count, so equal values mean a concept without
        // tokens. The bound is the document's token total, not the range of the concept's
        // sentence.
        if (concept_record.first_token > concept_record.token_end || concept_record.token_end > token_total) {
            refuse(record("concept", c) + "'s tokens " + std::to_string(concept_record.first_token) + " to " +
                   std::to_string(concept_record.token_end) + " are not within the document's " +
                   std::to_string(token_total) + " tokens");
        }
        // In 32 bits, first_attribute 4294967295 plus a count of 2 would wrap to 1 and pass. A
        // concept with no attributes may have first_attribute equal to the total.
        if (uint64_t(concept_record.first_attribute) + concept_record.attribute_count > attribute_total) {
            refuse(record("concept", c) + "'s attributes " + std::to_string(concept_record.first_attribute) +
                   " to " + std::to_string(uint64_t(concept_record.first_attribute) + concept_record.attribute_count) +
                   " are not within the document's " + std::to_string(attribute_total) + " attributes");
        }
    }

    // Walks the whole vector rather than each concept's range, so attributes that no concept names
    // are checked too.
    for (size_t a = 0; a < attribute_total; ++a) {
        check_text("attribute", a, "name", document.attributes[a].name, texts);
        check_text("attribute", a, "value", document.attributes[a].value, texts);
    }
}

}  // namespace kelvra_documents
