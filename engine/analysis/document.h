// A document under analysis: its text, sentences and tokens, and the annotation stream
// that links them with concepts. Entries of the stream are named by annotation handles
// that the document table validates, so a handle outliving its document answers nothing.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/chunked_vector.h"
#include "entry_stream.h"
#include "form_strings.h"
#include "kelvra_plugin.h"
#include "text/languages.h"
#include "text/part_of_speech.h"
#include "text/segmenter.h"

namespace kelvra_engine {

// A large document holds millions: what follows from others (its end in code points, its
// entry in the stream) is worked out by the document when asked.
struct Token {
    uint32_t begin;                 // in code points
    uint32_t byte_begin, byte_end;  // its UTF-8 bytes, end exclusive
    uint32_t stem, head;            // in the document's form store: string(id)
    std::array<Pos, 3> readings;    // parts of speech, most likely first
    uint8_t reading_count : 2;
    Shape shape : 2;
};
static_assert(sizeof(Token) == 24);

// A concept's URI and tokens never change once added; `deleted` is set once and for good.
struct Concept {
    std::string uri;
    EntryId start, end_marker;
    uint32_t first_token, last_token;
    bool deleted = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // in the order they were added
};


class Document {
public:
    // A new, empty document, entered in the table of live documents. It is guarded by
    // `guard` (a result's, when it replaces that result's document), else by a mutex of
    // its own; the guard never changes afterwards.
    static std::shared_ptr<Document> create(std::string text, const Language& language,
                                            std::shared_ptr<std::mutex> guard = nullptr);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The document and entry an annotation handle names, or {nullptr, no_entry} when the
    // handle is null, malformed, or its document is gone.
    static std::pair<std::shared_ptr<Document>, EntryId> resolve(const void* handle);
    // The same without looking at the entries, for callers that check the entry under the
    // document's guard: {nullptr, no_entry} only when no live document has that serial.
    static std::pair<std::shared_ptr<Document>, EntryId> lookup(const void* handle);
    void* handle(EntryId entry) const;
    // Whether a handle names this document (whatever its entry).
    bool names(const void* handle) const {
        return (reinterpret_cast<uintptr_t>(handle) >> 32) == serial_ && serial_ != 0;
    }

    const std::string& text() const { return text_; }
    uint32_t length() const { return length_; }  // in code points
    const Language& language() const { return *language_; }

    // Building: a sentence's markers around the tokens added while it is open.
    void open_sentence();
    void add_token(Token token);
    void close_sentence();

    // Adds a concept over tokens of one sentence and places it in the stream so that
    // concepts nest like brackets; returns its index.
    uint32_t add_concept(uint32_t first_token, uint32_t last_token, std::string uri);
    // The first concept not deleted with this URI over exactly these tokens, found through
    // an index that takes in the concepts added since the last call.
    std::optional<uint32_t> find_concept(uint32_t first_token, uint32_t last_token, std::string_view uri);

    // The UTF-8 byte offset of a code-point offset no greater than length().
    uint32_t byte_offset(uint32_t code_point) const;

    // A token's end in code points, exclusive.
    uint32_t end(const Token& token) const;
    // The sentence of a token (by its index), and its entry in the stream.
    uint32_t sentence_of(uint32_t token) const;
    EntryId entry_of(uint32_t token) const {
        const Sentence& sentence = sentences[sentence_of(token)];
        return sentence.start_marker + 1 + (token - sentence.first_token);
    }

    uint32_t concept_begin(const Concept& c) const { return tokens[c.first_token].begin; }
    uint32_t concept_end(const Concept& c) const { return end(tokens[c.last_token]); }

    // Taken by whoever reads or changes the annotations: the result that owns the document
    // shares it, so the plug-in's calls and the result's own exclude each other. Fixed at
    // creation, so that a call may lock it while it holds the document.
    const std::shared_ptr<std::mutex> guard;
    std::string id;  // the result's id, as rule actions ask for it

    std::vector<Sentence> sentences;
    EntryStream entries{sentences};
    // In chunks: a large document's tokens are never copied to grow, nor reserved in excess.
    ChunkedVector<Token> tokens;
    std::deque<Concept> concepts;
    // The texts of its tokens' stems and lemmas, which it shares with the documents that
    // came before it on the same thread.
    std::shared_ptr<const FormStrings> strings;
    std::string_view string(uint32_t id) const { return (*strings)[id]; }

private:
    Document(std::string text, const Language& language, uint32_t serial, std::shared_ptr<std::mutex> guard);
    void link_after(EntryId anchor, EntryId entry);
    void link_before(EntryId anchor, EntryId entry);

    std::string text_;
    uint32_t length_;
    const Language* language_;
    uint32_t serial_;
    // Concepts by a hash of their URI and tokens; deleted ones leave when a search meets them.
    std::unordered_multimap<uint64_t, uint32_t> concept_index_;
    size_t indexed_concepts_ = 0;
};

}  // namespace kelvra_engine
