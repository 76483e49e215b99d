// The result of analysing one document.
#include "analysis_result.h"

#include <algorithm>
#include <stdexcept>

#include "core/api_error.h"
#include "core/utf8.h"
#include "result_json.h"
#include "result_tables.h"

namespace kelvra_engine {
namespace {

// Answers queries on an analysed document, edits its concepts and part-of-speech readings, and
// swaps it for a fresh analysis. Calls lock the mutex that result and document share, so the
// overlapping() helper runs with it already held. An edit by character span checks the span
// against the document's length, then turns it into a range of tokens. Concepts go out to callers
// as handles to their start entries in the document's stream. A replacement document must share
// the mutex, and takes over the concepts that still fit its tokens.
void check_span(uint32_t begin, uint32_t end, const Document& document) {
    if (begin > end || end > document.length())
        throw ApiError(invalid_argument, "span [" + std::to_string(begin) + ", " +
                                             std::to_string(end) + ") is not within the document's " +
                                             std::to_string(document.length()) + " characters");
}

void check_uri(std::string_view uri) {
    if (first_invalid_utf8(uri) != std::string_view::npos)
        throw ApiError(invalid_argument, "concept URI \"" + printable(uri) + "\" is not valid UTF-8");
}

// Concepts go over to the new tokens where their span still covers whole tokens.
void carry_concepts(const Document& from, Document& to) {
    const auto& tokens = to.tokens;
    for (const Concept& c : from.concepts) {
        if (c.deleted) continue;
        const uint32_t begin = from.concept_begin(c), end = from.concept_end(c);
        // Tokens are in text order, so a binary search finds the one candidate for the concept's
        // start. For a concept over [4, 10), new tokens [4, 7) and [7, 10) carry it over, while a
        // single token [4, 12) drops it at the end check below.
        auto first = std::lower_bound(tokens.begin(), tokens.end(), begin,
                                      [](const Token& t, uint32_t offset) { return t.begin < offset; });
        if (first == tokens.end() || first->begin != begin) continue;
        auto last = first;
        while (last + 1 != tokens.end() && to.end(*(last + 1)) <= end) ++last;
        const auto first_index = static_cast<uint32_t>(first - tokens.begin());
        const auto last_index = static_cast<uint32_t>(last - tokens.begin());
        // The new analysis may also have put a sentence boundary inside the span, and a concept
        // lies within one sentence.
        if (to.end(*last) != end || to.sentence_of(first_index) != to.sentence_of(last_index)) continue;
        const uint32_t index = to.add_concept(first_index, last_index, c.uri);
        to.concepts[index].attributes = c.attributes;
    }
}

}  // namespace

// mutex_ is declared before document_, so the guard is read before the pointer is moved from. The
// document must not be null.
AnalysisResult::AnalysisResult(std::shared_ptr<Document> document, AnalysisFacts facts)
    : mutex_(document->guard), document_(std::move(document)), facts_(std::move(facts)) {
    document_->id = facts_.id;
}

std::string AnalysisResult::json() const {
    std::lock_guard lock(*mutex_);
    return result_json(*document_, facts_);
}

std::string AnalysisResult::tables() const {
    std::lock_guard lock(*mutex_);
    return result_tables(*document_);
}

std::string AnalysisResult::metadata() const {
    std::lock_guard lock(*mutex_);
    return metadata_json(*document_, facts_);
}

std::string AnalysisResult::internal_annotations() const {
    std::lock_guard lock(*mutex_);
    return internal_json(*document_, facts_);
}

std::string AnalysisResult::language() const {
    std::lock_guard lock(*mutex_);
    return std::string(document_->language().name);
}

std::string AnalysisResult::id() const {
    std::lock_guard lock(*mutex_);
    return facts_.id;
}

// The pointer keeps this document alive even if replace() swaps it out, but the lock covers just
// the copying of the pointer, not later use of the document.
std::shared_ptr<Document> AnalysisResult::document() const {
    std::lock_guard lock(*mutex_);
    return document_;
}

AnalysisFacts AnalysisResult::facts() const {
    std::lock_guard lock(*mutex_);
    return facts_;
}

// The members are initialised in declaration order: the lock is held before document_ is read, so
// the pointer cannot change in between.
AnalysisResult::DocumentLock::DocumentLock(AnalysisResult& result)
    : result_(result), lock_(*result.mutex_), document_(result.document_) {}

void AnalysisResult::DocumentLock::unlock() { lock_.unlock(); }

void AnalysisResult::DocumentLock::relock() {
    lock_.lock();
    // Comparing addresses is enough: document_ keeps the old document alive, so a new one cannot
    // have its address.
    if (result_.document_ == document_) return;
    // Let go before throwing, so a caller that catches the error does not go on holding the lock.
    lock_.unlock();
    throw ApiError(runtime_failure, "the result was analysed again while a domain was annotating it; "
                                    "process it again");
}

void AnalysisResult::replace(std::shared_ptr<Document> document, AnalysisFacts facts) {
    // Checked before locking, which works because mutex_ keeps its value from construction on.
    // With another guard, threads holding the old mutex and threads holding the new one could use
    // the document at once.
    if (document->guard != mutex_) throw std::logic_error("a replacing document is made with the result's guard");
    std::shared_ptr<Document> old;  // freed after the lock is let go
    std::lock_guard lock(*mutex_);
    document->id = facts.id;
    // Runs before the swap, while both documents are at hand and the lock keeps new concepts from
    // being added to the old one.
    carry_concepts(*document_, *document);
    old = std::exchange(document_, std::move(document));
    facts_ = std::move(facts);
}

// Takes no lock, since its callers hold the non-recursive mutex. With tokens [0, 3), [4, 9) and
// [10, 12), the span [2, 5) gives indexes 0 and 1.
std::optional<std::pair<uint32_t, uint32_t>> AnalysisResult::overlapping(uint32_t begin,
                                                                         uint32_t end) const {
    const Document& document = *document_;
    const auto& tokens = document.tokens;
    // The first token that ends after `begin`; an empty span selects the token it lies in.
    auto first = std::upper_bound(tokens.begin(), tokens.end(), begin,
                                  [&](uint32_t offset, const Token& t) { return offset < document.end(t); });
    // begin + 1 lets an empty span match: [5, 5) selects a token [3, 8) or one that starts at 5,
    // but not one that starts at 6.
    if (first == tokens.end() || first->begin >= std::max(end, begin + 1)) return std::nullopt;
    auto last = first;
    while (last + 1 != tokens.end() && (last + 1)->begin < end) ++last;
    return std::make_pair(static_cast<uint32_t>(first - tokens.begin()),
                          static_cast<uint32_t>(last - tokens.begin()));
}

// Compares the concepts' own spans with the one given and does not widen it to whole tokens, as
// add_concept() does. Among equally short matches the first in the concepts' order wins.
void* AnalysisResult::get_concept(uint32_t begin, uint32_t end, std::string_view uri,
                                  bool containing) const {
    std::lock_guard lock(*mutex_);
    const Document& document = *document_;
    check_span(begin, end, document);
    const Concept* best = nullptr;
    for (const Concept& c : document.concepts) {
        if (c.deleted || (!uri.empty() && c.uri != uri)) continue;
        const uint32_t b = document.concept_begin(c), e = document.concept_end(c);
        if (containing ? (b <= begin && end <= e) : (b == begin && e == end)) {
            // The innermost: the shortest covering span.
            if (!best || e - b < document.concept_end(*best) - document.concept_begin(*best)) best = &c;
        }
    }
    return best ? document.handle(best->start) : nullptr;
}

void* AnalysisResult::add_concept(uint32_t begin, uint32_t end, std::string_view uri, bool reuse) {
    std::lock_guard lock(*mutex_);
    Document& document = *document_;
    check_span(begin, end, document);
    check_uri(uri);
    // An empty URI means any concept in get_concept(), so no concept may carry one.
    if (uri.empty()) throw ApiError(invalid_argument, "a concept needs a URI");
    const auto tokens = overlapping(begin, end);
    if (!tokens) return nullptr;
    const auto [first, last] = *tokens;
    if (document.sentence_of(first) != document.sentence_of(last))
        throw ApiError(invalid_argument, "span [" + std::to_string(begin) + ", " +
                                             std::to_string(end) +
                                             ") crosses a sentence boundary; a concept lies "
                                             "within one sentence");
    // The match is by tokens, not characters: two different spans that overlap the same tokens
    // reuse the same concept.
    if (const auto found = reuse ? document.find_concept(first, last, uri) : std::nullopt)
        return document.handle(document.concepts[*found].start);
    const uint32_t index = document.add_concept(first, last, std::string(uri));
    return document.handle(document.concepts[index].start);
}

void AnalysisResult::remove_pos(uint32_t begin, uint32_t end, std::string_view pos, bool even_last) {
    std::lock_guard lock(*mutex_);
    Document& document = *document_;
    check_span(begin, end, document);
    const auto removed = pos_from_name(pos);
    if (!removed)
        throw ApiError(invalid_argument, "unknown part of speech \"" + printable(pos) + "\"");
    const auto tokens = overlapping(begin, end);
    if (!tokens) return;
    // Both indexes are inclusive.
    for (uint32_t t = tokens->first; t <= tokens->second; ++t) {
        Token& token = document.tokens[t];
        auto* readings_end = token.readings.begin() + token.reading_count;
        const auto matching = std::count(token.readings.begin(), readings_end, *removed);
        // A match on all of a token's readings means it would be left with none.
        if (matching == 0 || (matching == token.reading_count && !even_last)) continue;
        // Closes the gaps and keeps the order: from readings A, B, A, removing A leaves B and a
        // count of 1. What lies beyond the count is no longer read as a reading.
        auto* kept_end = std::remove(token.readings.begin(), readings_end, *removed);
        token.reading_count = static_cast<uint8_t>(kept_end - token.readings.begin());
        // A token keeps at least one reading, so X fills the place of the last one taken.
        if (token.reading_count == 0) {
            token.readings[0] = Pos::X;
            token.reading_count = 1;
        }
    }
}

uint32_t AnalysisResult::byte_offset(uint32_t code_point) const {
    std::lock_guard lock(*mutex_);
    // An offset equal to the length is accepted and gives the end of the text in bytes.
    if (code_point > document_->length())
        throw ApiError(invalid_argument, "offset " + std::to_string(code_point) +
                                             " is beyond the document's " +
                                             std::to_string(document_->length()) + " characters");
    return document_->byte_offset(code_point);
}

// `keep` must not call back into this result, whose mutex is already held. It is not asked about
// concepts deleted earlier, and these are not counted.
size_t AnalysisResult::keep_concepts(const std::function<bool(std::string_view uri)>& keep) {
    std::lock_guard lock(*mutex_);
    size_t removed = 0;
    for (Concept& c : document_->concepts) {
        if (c.deleted || keep(c.uri)) continue;
        // Marking instead of erasing keeps the indexes of the other concepts valid, which the
        // stream entries and find_concept() rely on.
        c.deleted = true;
        ++removed;
    }
    return removed;
}

}  // namespace kelvra_engine
