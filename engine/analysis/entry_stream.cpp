// The annotation stream of a document.
#include "entry_stream.h"

#include <stdexcept>

#include "kelvra_plugin.h"

namespace kelvra_engine {

using kelvra::plugins::AnnotationKind;

Entry EntryStream::built(EntryId id) const {
    const uint32_t s = built_[id];
    const Sentence& sentence = sentences_[s];
    Entry entry{AnnotationKind::token_kind, id - 1, id + 1, s, 0};
    if (id == sentence.start_marker) {
        entry.kind = AnnotationKind::sentence_start;
        entry.prev = no_entry;
    } else if (id == sentence.end_marker) {
        entry.kind = AnnotationKind::sentence_end;
        entry.next = no_entry;
    } else {
        entry.item = sentence.first_token + (id - sentence.start_marker - 1);
    }
    if (!relinked_bits_.empty() && (relinked_bits_[id / 64] >> (id % 64) & 1)) {
        const Links& links = relinked_.at(id);
        entry.prev = links.prev;
        entry.next = links.next;
    }
    return entry;
}

Entry EntryStream::operator[](EntryId id) const {
    return id < built_.size() ? built(id) : added_[id - built_.size()];
}

EntryId EntryStream::append(uint32_t sentence) {
    if (!added_.empty()) throw std::logic_error("the stream is built before entries are added");
    built_.push_back(sentence);
    return static_cast<EntryId>(built_.size() - 1);
}

EntryId EntryStream::add(uint8_t kind, uint32_t sentence, uint32_t item) {
    const auto id = static_cast<EntryId>(size());
    added_.push_back({kind, no_entry, no_entry, sentence, item});
    return id;
}

EntryStream::Links& EntryStream::relink(EntryId id) {
    if (relinked_bits_.empty()) relinked_bits_.assign(built_.size() / 64 + 1, 0);
    uint64_t& word = relinked_bits_[id / 64];
    const uint64_t bit = uint64_t{1} << (id % 64);
    if (!(word & bit)) {
        const Entry entry = built(id);
        relinked_.emplace(id, Links{entry.prev, entry.next});
        word |= bit;
    }
    return relinked_.at(id);
}

void EntryStream::set_prev(EntryId id, EntryId prev) {
    if (id < built_.size()) relink(id).prev = prev;
    else added_[id - built_.size()].prev = prev;
}

void EntryStream::set_next(EntryId id, EntryId next) {
    if (id < built_.size()) relink(id).next = next;
    else added_[id - built_.size()].next = next;
}

}  // namespace kelvra_engine
