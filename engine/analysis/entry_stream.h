// A document's annotation stream: per sentence, a start marker, its tokens and an end marker,
// with the start and end entries of concepts linked in between. The stream as analysis
// builds it costs nothing per entry: its sentence, kind, token and links follow from the
// order and the sentences' markers. Entries added later, and the built entries whose links
// they change, keep their links themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>


namespace kelvra_engine {

using EntryId = uint32_t;
inline constexpr EntryId no_entry = UINT32_MAX;
// Not an entry: with a document's serial it names the document itself, as the engine word
// of a rule action's match context.
inline constexpr EntryId document_self = UINT32_MAX - 1;

// One entry of a sentence's doubly linked stream.
struct Entry {
    uint8_t kind;  // kelvra::plugins::AnnotationKind
    EntryId prev;
    EntryId next;
    uint32_t sentence;
    uint32_t item;  // the token or concept it stands for; unused by sentence markers
};

struct Sentence {
    EntryId start_marker, end_marker;
    uint32_t first_token, token_count;
};

class EntryStream {
public:
    explicit EntryStream(const std::vector<Sentence>& sentences) : sentences_(sentences) {}
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    size_t size() const { return built_ + added_.size(); }
    Entry operator[](EntryId id) const;

    // Reads entries in the order of a walk along the stream: the sentence of the last built
    // entry read is kept, so that its neighbours cost no search among the sentences. For
    // the length of one walk, while the stream does not change.
    class Reader {
    public:
        explicit Reader(const EntryStream& stream) noexcept : stream_(&stream) {}
        Entry operator[](EntryId id);

    private:
        const EntryStream* stream_;
        uint32_t sentence_ = 0;
        EntryId first_ = 1, last_ = 0;  // the markers of sentence_; none read yet
    };

    // Calls visit(id, entry) for each entry along the links from `from` up to `stop` (not
    // included) or the end of the chain, reading them as a Reader does.
    template <class Visit>
    void walk(EntryId from, EntryId stop, Visit&& visit) const {
        Reader entries(*this);
        for (EntryId e = from; e != no_entry && e != stop;) {
            const Entry entry = entries[e];
            visit(e, entry);
            e = entry.next;
        }
    }

    // Building, before any entry is added: the next entry of the last sentence, which is
    // its start marker, a token or its end marker by where the sentence has it.
    EntryId append();
    // An entry of its own, not yet linked.
    EntryId add(uint8_t kind, uint32_t sentence, uint32_t item);
    void set_prev(EntryId id, EntryId prev);
    void set_next(EntryId id, EntryId next);

private:
    struct Links {
        EntryId prev, next;
    };
    Entry built(EntryId id) const { return built(id, sentence_of(id)); }
    // Entry `id` of sentence `s`, which holds it.
    Entry built(EntryId id, uint32_t s) const;
    uint32_t sentence_of(EntryId id) const;
    Links& relink(EntryId id);

    const std::vector<Sentence>& sentences_;
    uint32_t built_ = 0;                           // entries built
    std::vector<Entry> added_;                     // entries from built_.size() on
    std::vector<uint64_t> relinked_bits_;          // built entries with links of their own
    std::unordered_map<EntryId, Links> relinked_;
};

}  // namespace kelvra_engine
