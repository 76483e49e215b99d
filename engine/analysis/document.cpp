// A document under analysis and its annotation stream.
#include "document.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/utf8.h"

namespace kelvra_engine {
namespace {

using kelvra::plugins::AnnotationKind;

// Live documents by serial; handles carry the serial in their upper 32 bits.
struct DocumentTable {
    // Guards the map: lookups share it, while creating and destroying a document take it
    // exclusively.
    std::shared_mutex mutex;
    // Weak, so that the table does not keep a document alive.
    std::unordered_map<uint32_t, std::weak_ptr<Document>> documents;
    // Atomic because create() draws a serial before it takes the mutex.
    std::atomic<uint32_t> next_serial{1};
};

DocumentTable& table() {
    static DocumentTable* documents = new DocumentTable;  // outlives every document
    return *documents;
}

// The document this thread found last: the calls on one range name the same document again
// and again, and find it here without the table's lock. Expired once the document is gone.
struct LastFound {
    // 0 stands for nothing found yet; lookup() turns serial 0 away before comparing.
    uint32_t serial = 0;
    std::weak_ptr<Document> document;
};
thread_local LastFound last_found;

// One less than the number of tokens, so a one-token concept gives 0. It serves just to compare
// lengths.
uint32_t span_of(const Concept& c) { return c.last_token - c.first_token; }

// Packs both token indexes into 64 bits and mixes them with the URI's hash. Different concepts can
// share a key, so find_concept() compares the fields as well.
uint64_t concept_key(uint32_t first_token, uint32_t last_token, std::string_view uri) {
    const uint64_t tokens = uint64_t{first_token} << 32 | last_token;
    return std::hash<std::string_view>{}(uri) ^ (tokens * 0x9E3779B97F4A7C15u);
}

}  // namespace

std::shared_ptr<Document> Document::create(std::string text, const Language& language,
                                           std::shared_ptr<std::mutex> guard) {
    if (!guard) guard = std::make_shared<std::mutex>();
    DocumentTable& documents = table();
    uint32_t serial = documents.next_serial++;
    if (serial == 0) serial = documents.next_serial++;  // 0 would make null handles
    std::shared_ptr<Document> document(new Document(std::move(text), language, serial, std::move(guard)));
    std::unique_lock lock(documents.mutex);
    documents.documents.emplace(serial, document);
    return document;
}

// The length is counted from text_, because the parameter has been moved from by then. The
// language is kept by address and must outlive the document.
Document::Document(std::string text, const Language& language, uint32_t serial,
                   std::shared_ptr<std::mutex> guard)
    : guard(std::move(guard)),
      text_(std::move(text)),
      length_(static_cast<uint32_t>(count_code_points(text_))),
      language_(&language),
      serial_(serial) {}

// Weak pointers have already expired here, so a lookup that still finds the table entry gets null
// from lock() and reports no document.
Document::~Document() {
    DocumentTable& documents = table();
    std::unique_lock lock(documents.mutex);
    documents.documents.erase(serial_);
}

// Splits a handle into serial and entry: 0x0000000300000007 is entry 7 of document 3. The entry is
// not checked here; resolve() does that.
std::pair<std::shared_ptr<Document>, EntryId> Document::lookup(const void* handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const auto serial = static_cast<uint32_t>(value >> 32);
    const auto entry = static_cast<EntryId>(value & 0xFFFFFFFFu);
    if (serial == 0) return {nullptr, no_entry};
    LastFound& last = last_found;
    if (serial == last.serial)
        if (std::shared_ptr<Document> document = last.document.lock()) return {std::move(document), entry};
    DocumentTable& documents = table();
    // Declared outside the locked block: if this becomes the last reference, the destructor must
    // run after the shared lock is let go, as it takes the same mutex exclusively.
    std::shared_ptr<Document> document;
    {
        std::shared_lock lock(documents.mutex);
        const auto found = documents.documents.find(serial);
        if (found == documents.documents.end()) return {nullptr, no_entry};
        document = found->second.lock();
    }
    if (!document) return {nullptr, no_entry};
    last.serial = serial;
    last.document = document;
    return {std::move(document), entry};
}

std::pair<std::shared_ptr<Document>, EntryId> Document::resolve(const void* handle) {
    auto [document, entry] = lookup(handle);
    if (!document || entry >= document->entries.size()) return {nullptr, no_entry};
    return {std::move(document), entry};
}

// The serial is never 0, so even entry 0 gives a handle that is not null.
void* Document::handle(EntryId entry) const {
    return reinterpret_cast<void*>((static_cast<uintptr_t>(serial_) << 32) | entry);
}

// Calls go in text order: open_sentence(), add_token() for the tokens, then close_sentence(). The
// latter two work on the last sentence, so one must have been opened.
void Document::open_sentence() {
    sentences.push_back({no_entry, no_entry, static_cast<uint32_t>(tokens.size()), 0});
    sentences.back().start_marker = entries.append();
}

void Document::add_token(Token token) {
    entries.append();
    tokens.push_back(token);
    ++sentences.back().token_count;
}

void Document::close_sentence() {
    sentences.back().end_marker = entries.append();
}

void Document::link_after(EntryId anchor, EntryId entry) {
    // Read before the anchor's link is overwritten, or the rest of the chain would be lost.
    const EntryId next = entries[anchor].next;
    entries.set_prev(entry, anchor);
    entries.set_next(entry, next);
    if (next != no_entry) entries.set_prev(next, entry);
    entries.set_next(anchor, entry);
}

void Document::link_before(EntryId anchor, EntryId entry) {
    const EntryId prev = entries[anchor].prev;
    entries.set_next(entry, anchor);
    entries.set_prev(entry, prev);
    if (prev != no_entry) entries.set_next(prev, entry);
    entries.set_prev(anchor, entry);
}

// Expects first_token <= last_token, both in one sentence, as the sentence is taken from the first
// token alone.
uint32_t Document::add_concept(uint32_t first_token, uint32_t last_token, std::string uri) {
    const auto index = static_cast<uint32_t>(concepts.size());
    const uint32_t sentence = sentence_of(first_token);
    Concept& added = concepts.emplace_back();
    added.uri = std::move(uri);
    added.first_token = first_token;
    added.last_token = last_token;
    added.start = entries.add(AnnotationKind::concept_kind, sentence, index);
    added.end_marker = entries.add(AnnotationKind::concept_end, sentence, index);
    const uint32_t span = span_of(added);

    // Of the concepts that start at the first token, the longer come first.
    EntryId before = entry_of(first_token);
    // Walks back over shorter concepts. With spans 5 and 1 already before the token, a new span of
    // 3 passes the 1 and stops at the 5, giving 5, 3, 1.
    for (EntryId prev = entries[before].prev;
         prev != no_entry && entries[prev].kind == AnnotationKind::concept_kind &&
         span_of(concepts[entries[prev].item]) < span;
         prev = entries[before].prev)
        before = prev;
    link_before(before, added.start);

    // Of the end markers after the last token, the inner concepts' come first.
    EntryId after = entry_of(last_token);
    // The mirror image, giving 1, 3, 5 after the last token. Both walks stop at an equal span, so
    // a concept over the same tokens nests inside the earlier one.
    for (EntryId next = entries[after].next;
         next != no_entry && entries[next].kind == AnnotationKind::concept_end &&
         span_of(concepts[entries[next].item]) < span;
         next = entries[after].next)
        after = next;
    link_after(after, added.end_marker);
    return index;
}

// The index is filled on demand: concepts added since the last call are entered first, so
// add_concept() need not touch it.
std::optional<uint32_t> Document::find_concept(uint32_t first_token, uint32_t last_token, std::string_view uri) {
    for (; indexed_concepts_ < concepts.size(); ++indexed_concepts_) {
        const Concept& c = concepts[indexed_concepts_];
        if (!c.deleted)
            concept_index_.emplace(concept_key(c.first_token, c.last_token, c.uri),
                                   static_cast<uint32_t>(indexed_concepts_));
    }
    std::optional<uint32_t> found;
    auto [at, end] = concept_index_.equal_range(concept_key(first_token, last_token, uri));
    while (at != end) {
        const uint32_t index = at->second;
        const Concept& c = concepts[index];
        // Deleted after it was indexed. Dropping it here treats deletion as final, since
        // indexed_concepts_ does not go back.
        if (c.deleted) {
            at = concept_index_.erase(at);
            continue;
        }
        // Equal keys may come in any order, so the lowest index is chosen: if concepts 2 and 7
        // both match, 2 is returned.
        if (c.first_token == first_token && c.last_token == last_token && c.uri == uri && (!found || index < *found))
            found = index;
        ++at;
    }
    return found;
}

// Counts characters, not bytes: a token "né" that begins at 10 takes three bytes and ends at 12.
uint32_t Document::end(const Token& token) const {
    return token.begin + static_cast<uint32_t>(count_code_points(
                             std::string_view(text_).substr(token.byte_begin, token.byte_end - token.byte_begin)));
}

// With sentences starting at tokens 0, 5 and 9, token 5 gives 1. An empty sentence shares its
// first token with the next one, and the later, which holds the token, wins.
uint32_t Document::sentence_of(uint32_t token) const {
    const auto after = std::upper_bound(sentences.begin(), sentences.end(), token,
                                        [](uint32_t t, const Sentence& s) { return t < s.first_token; });
    return static_cast<uint32_t>(after - sentences.begin()) - 1;
}

uint32_t Document::byte_offset(uint32_t code_point) const {
    // Start from the last token that begins at or before the offset, then count characters.
    auto token = std::upper_bound(tokens.begin(), tokens.end(), code_point,
                                  [](uint32_t offset, const Token& t) { return offset < t.begin; });
    uint32_t byte = 0, at = 0;
    if (token != tokens.begin()) {
        --token;
        byte = token->byte_begin;
        at = token->begin;
    }
    // From a token at character 10 and byte 14 that reads "né", offset 12 gives byte 17. An offset
    // past the end stops at the text's size.
    for (; at < code_point && byte < text_.size(); ++at) {
        ++byte;
        while (byte < text_.size() && (static_cast<unsigned char>(text_[byte]) & 0xC0) == 0x80) ++byte;
    }
    return byte;
}

}  // namespace kelvra_engine
