// The annotation stream of a document.
#include "entry_stream.h"

#include <algorithm>
#include <stdexcept>

#include "kelvra_plugin.h"

namespace kelvra_engine {

using kelvra::plugins::AnnotationKind;

// The last sentence whose start marker is not after the id holds it. With start markers 0 and 5,
// id 4 finds sentence 0 and id 5 finds sentence 1. End markers are not consulted, so this also
// works while the last sentence is open.
uint32_t EntryStream::sentence_of(EntryId id) const {
    const auto after = std::upper_bound(sentences_.begin(), sentences_.end(), id,
                                        [](EntryId e, const Sentence& s) { return e < s.start_marker; });
    return static_cast<uint32_t>(after - sentences_.begin()) - 1;
}

Entry EntryStream::built(EntryId id, uint32_t s) const {
    const Sentence& sentence = sentences_[s];
    Entry entry{AnnotationKind::token_kind, id - 1, id + 1, s, 0};
    if (id == sentence.start_marker) {
        entry.kind = AnnotationKind::sentence_start;
        entry.prev = no_entry;
    } else if (id == sentence.end_marker) {
        entry.kind = AnnotationKind::sentence_end;
        entry.next = no_entry;
    } else {
        // With a start marker of 5 and a first token of 3, entry 7 stands for token 3 + (7 - 5 -
        // 1) = 4.
        entry.item = sentence.first_token + (id - sentence.start_marker - 1);
    }
    // The bit spares entries that kept their built links a hash lookup.
    if (!relinked_bits_.empty() && (relinked_bits_[id / 64] >> (id % 64) & 1)) {
        const Links& links = relinked_.at(id);
        entry.prev = links.prev;
        entry.next = links.next;
    }
    return entry;
}

Entry EntryStream::operator[](EntryId id) const {
    return id < built_ ? built(id) : added_[id - built_];
}

Entry EntryStream::Reader::operator[](EntryId id) {
    // Added entries leave the kept sentence alone, so a walk through a concept's marker returns to
    // the tokens without a new search.
    if (id >= stream_->built_) return stream_->added_[id - stream_->built_];
    if (id < first_ || id > last_) {
        sentence_ = stream_->sentence_of(id);
        const Sentence& sentence = stream_->sentences_[sentence_];
        first_ = sentence.start_marker;
        last_ = sentence.end_marker;  // no_entry while the sentence is still being built
    }
    return stream_->built(id, sentence_);
}

EntryId EntryStream::append() {
    // Added ids start at built_, so building one more entry would shift every id already given
    // out.
    if (!added_.empty()) throw std::logic_error("the stream is built before entries are added");
    return built_++;
}

EntryId EntryStream::add(uint8_t kind, uint32_t sentence, uint32_t item) {
    const auto id = static_cast<EntryId>(size());
    added_.push_back({kind, no_entry, no_entry, sentence, item});
    return id;
}

EntryStream::Links& EntryStream::relink(EntryId id) {
    if (relinked_bits_.empty()) relinked_bits_.assign(built_ / 64 + 1, 0);
    uint64_t& word = relinked_bits_[id / 64];
    const uint64_t bit = uint64_t{1} << (id % 64);
    if (!(word & bit)) {
        // The links are copied before the bit is set; with it set, built() would look for a record
        // that does not exist yet.
        const Entry entry = built(id);
        relinked_.emplace(id, Links{entry.prev, entry.next});
        word |= bit;
    }
    return relinked_.at(id);
}

// Changes one side of a link only: the caller sets the neighbour's next to match. For a built
// entry, relink() first records both links, so the other one is preserved.
void EntryStream::set_prev(EntryId id, EntryId prev) {
    if (id < built_) relink(id).prev = prev;
    else added_[id - built_].prev = prev;
}

void EntryStream::set_next(EntryId id, EntryId next) {
    if (id < built_) relink(id).next = next;
    else added_[id - built_].next = next;
}

}  // namespace kelvra_engine
