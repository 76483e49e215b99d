// The plug-in interface: the `kelvra_plugin_` calls over a document's annotation stream,
// made by Python rule actions (and by ranges that Python keeps).
//
// Every handle is validated against the live documents, and the document is held and its
// guard taken for the length of the call: a handle kept past its document answers nothing
// (null, "", false, -1), and a call never races with a domain annotating the same result
// on another thread. Texts come back in a per-thread buffer that the caller copies at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "analysis/document.h"
#include "core/utf8.h"
#include "plugin/python_actions.h"
#include "kelvra_plugin.h"
#include "text/part_of_speech.h"

using namespace kelvra_engine;
using kelvra::plugins::AnnotationKind;
using kelvra::plugins::MatchContext;

namespace {

// One handle's document, held and locked, and the entry the handle names. Its entries are
// read as a walk reads them (see EntryStream::Reader).
class Held {
public:
    explicit Held(const void* handle) {
        const auto entry = static_cast<EntryId>(reinterpret_cast<uintptr_t>(handle) & 0xFFFFFFFFu);
        // Inside a rule action its own document needs no look-up: the processing holds it.
        Document* document = acting_document();
        if (document == nullptr || !document->names(handle)) {
            kept_ = Document::lookup(handle).first;
            document = kept_.get();
            if (document == nullptr) return;
        }
        // The guard is the document's for its whole life, and the document is held.
        lock_ = std::unique_lock(*document->guard);
        if (entry >= document->entries.size()) return;
        document_ = document;
        entry_ = entry;
        reader_.emplace(document->entries);
    }

    explicit operator bool() const { return document_ != nullptr; }
    Document& document() const { return *document_; }
    EntryId entry() const { return entry_; }
    Entry at(EntryId entry) const { return (*reader_)[entry]; }
    uint8_t kind() const { return at(entry_).kind; }
    bool is(uint8_t kind) const { return document_ && this->kind() == kind; }
    const Token& token() const { return document_->tokens[at(entry_).item]; }
    Concept& concept_at() const { return document_->concepts[at(entry_).item]; }

    void* handle(EntryId entry) const { return entry == no_entry ? nullptr : document_->handle(entry); }
    // The entry that another handle names in this document, or no_entry.
    EntryId entry_of(const void* other) const {
        if (other == nullptr || (reinterpret_cast<uintptr_t>(other) >> 32) !=
                                    (reinterpret_cast<uintptr_t>(document_->handle(0)) >> 32))
            return no_entry;
        const auto entry = static_cast<EntryId>(reinterpret_cast<uintptr_t>(other) & 0xFFFFFFFFu);
        return entry < document_->entries.size() ? entry : no_entry;
    }

private:
    // Destroyed in reverse: the lock goes first, then the document.
    std::shared_ptr<Document> kept_;
    std::unique_lock<std::mutex> lock_;
    Document* document_ = nullptr;
    EntryId entry_ = no_entry;
    mutable std::optional<EntryStream::Reader> reader_;
};

// The document that a rule action's context names (its engine word), held and locked.
class HeldContext {
public:
    explicit HeldContext(const MatchContext* context) {
        if (context == nullptr) return;
        auto [document, entry] = Document::lookup(context->engine);
        if (!document || entry != document_self) return;
        document_ = std::move(document);
        lock_ = std::unique_lock(*document_->guard);
    }
    explicit operator bool() const { return document_ != nullptr; }
    Document& document() const { return *document_; }

private:
    // Destroyed in reverse: the lock goes first, then the document.
    std::shared_ptr<Document> document_;
    std::unique_lock<std::mutex> lock_;
};

thread_local std::string text_buffer;
// The attribute key and value last asked for on this thread: the opaque objects that
// string_to_string and any_to_string turn into text.
thread_local std::string key_slot;
thread_local std::string value_slot;

const char* text(std::string_view value) {
    text_buffer.assign(value);
    return text_buffer.c_str();
}

// Nothing may leave a call of the plug-in interface, not even bad_alloc.
template <class Result, class Work>
Result guarded(Result nothing, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return nothing;
    }
}

std::string_view literal_of(const Document& document, const Token& token) {
    return std::string_view(document.text()).substr(token.byte_begin, token.byte_end - token.byte_begin);
}

struct TokenIndices {
    uint32_t first, last;  // token indices of one sentence; first > last for none
};

// The tokens of tokens_passed where the stream's order decides them without a walk: a concept
// starts just before its first token and ends just after its last, behind at most other
// concepts' starts and ends. Nullopt for the rarer ranges (one that starts at an end marker,
// or stops at a token or a concept's start).
std::optional<TokenIndices> tokens_by_order(const Held& held, const void* end) {
    const Document& document = held.document();
    const Entry begin = held.at(held.entry());
    const Sentence& sentence = document.sentences[begin.sentence];
    if (sentence.token_count == 0) return TokenIndices{1, 0};
    uint32_t first;
    switch (begin.kind) {
    case AnnotationKind::token_kind: first = begin.item; break;
    case AnnotationKind::concept_kind: first = document.concepts[begin.item].first_token; break;
    case AnnotationKind::sentence_start: first = sentence.first_token; break;
    default: return std::nullopt;
    }
    uint32_t last = sentence.first_token + sentence.token_count - 1;
    if (const EntryId stop = held.entry_of(end); stop != no_entry) {
        const Entry at = held.at(stop);
        if (at.kind == AnnotationKind::concept_end) {
            // Met only when the concept ends at or after the first token, in this sentence.
            const uint32_t concept_last = document.concepts[at.item].last_token;
            if (at.sentence == begin.sentence && concept_last >= first) last = concept_last;
        } else if (at.kind != AnnotationKind::sentence_end) {
            return std::nullopt;
        }
    }
    return TokenIndices{first, last};
}

// The tokens that a walk from the held entry up to `end` (not included) passes, or to the end
// of the sentence when it never meets `end`. Tokens stand in the stream in order, so a walk
// passes consecutive ones.
TokenIndices tokens_passed(const Held& held, const void* end) {
    if (const std::optional<TokenIndices> ordered = tokens_by_order(held, end)) return *ordered;
    TokenIndices passed{UINT32_MAX, 0};
    held.document().entries.walk(held.entry(), held.entry_of(end), [&](EntryId, const Entry& entry) {
        if (entry.kind == AnnotationKind::token_kind) {
            passed.first = std::min(passed.first, entry.item);
            passed.last = std::max(passed.last, entry.item);
        }
    });
    return passed;
}

// Calls `visit` with each token of `span` in order, reading them chunk by chunk.
template <class Visit>
void for_each_token(const Document& document, TokenIndices span, Visit&& visit) {
    for (uint32_t t = span.first; t <= span.last;) {
        const std::span<const Token> tokens = document.tokens.run_from(t);
        const size_t count = std::min<size_t>(tokens.size(), span.last - t + 1);
        for (size_t i = 0; i < count; ++i) visit(tokens[i]);
        t += static_cast<uint32_t>(count);
    }
}

// Appends token texts joined by `separator` to `into`; a literal copies each run of tokens
// whose gaps in the text are the separator itself at once.
class Joiner {
public:
    Joiner(std::string& into, std::string_view separator) : into_(into), separator_(separator) {}
    void add(std::string_view text) {
        if (!first_) into_ += separator_;
        into_ += text;
        first_ = false;
    }
    void add_literals(const Document& document, TokenIndices span) {
        const std::string_view text = document.text();
        const size_t gap = separator_.size();
        bool open = false;
        uint32_t run_begin = 0, run_end = 0;
        // Per token a check of a few bytes: this loop is the whole cost of a long range.
        for_each_token(document, span, [&](const Token& token) {
            if (open && token.byte_begin == run_end + gap && separator_at(text.data() + run_end)) {
                run_end = token.byte_end;
                return;
            }
            if (open) add(text.substr(run_begin, run_end - run_begin));
            run_begin = token.byte_begin;
            run_end = token.byte_end;
            open = true;
        });
        if (open) add(text.substr(run_begin, run_end - run_begin));
    }

private:
    // Whether the separator's bytes are at `at` (which has that many bytes before the next token).
    bool separator_at(const char* at) const {
        for (size_t k = 0; k < separator_.size(); ++k)
            if (at[k] != separator_[k]) return false;
        return true;
    }

    std::string& into_;
    const std::string_view separator_;
    bool first_ = true;
};

// The texts of the tokens that tokens_passed gives, joined by `separator`: `join` adds them
// with the Joiner.
template <class Join>
const char* joined_tokens(const void* begin, const void* end, const char* separator, Join join) {
    return guarded<const char*>("", [&] {
        Held held(begin);
        if (!held) return "";
        const Document& document = held.document();
        // Built in place: the buffer keeps its capacity from call to call.
        text_buffer.clear();
        Joiner joined(text_buffer, separator ? separator : "");
        join(joined, document, tokens_passed(held, end));
        return text_buffer.c_str();
    });
}

using AttributePair = std::pair<std::string, std::string>;

const AttributePair* find_attribute(const Concept& c, std::string_view name) {
    for (const auto& attribute : c.attributes)
        if (attribute.first == name) return &attribute;
    return nullptr;
}

// The key or value of a concept's attribute, copied into this thread's slot for it; the
// slot is the opaque object handed out. Null past the last attribute.
const void* attribute_text(const void* concept_entry, int32_t index, std::string AttributePair::*member,
                           std::string& slot) {
    return guarded<const void*>(nullptr, [&]() -> const void* {
        Held held(concept_entry);
        if (!held.is(AnnotationKind::concept_kind) || index < 0) return nullptr;
        const auto& attributes = held.concept_at().attributes;
        if (static_cast<size_t>(index) >= attributes.size()) return nullptr;
        slot = attributes[static_cast<size_t>(index)].*member;
        return &slot;
    });
}

// The span of code points that an entry covers; {-1, -1} when it covers none.
std::pair<int32_t, int32_t> offsets(const Held& held) {
    const Document& document = held.document();
    const Entry& entry = held.at(held.entry());
    switch (entry.kind) {
    case AnnotationKind::token_kind: {
        const Token& token = document.tokens[entry.item];
        return {static_cast<int32_t>(token.begin), static_cast<int32_t>(document.end(token))};
    }
    case AnnotationKind::concept_kind:
    case AnnotationKind::concept_end: {
        const Concept& c = document.concepts[entry.item];
        return {static_cast<int32_t>(document.concept_begin(c)), static_cast<int32_t>(document.concept_end(c))};
    }
    default: {
        const Sentence& sentence = document.sentences[entry.sentence];
        if (sentence.token_count == 0) return {-1, -1};
        return {static_cast<int32_t>(document.tokens[sentence.first_token].begin),
                static_cast<int32_t>(document.end(document.tokens[sentence.first_token + sentence.token_count - 1]))};
    }
    }
}

}  // namespace

extern "C" {

// --- the stream -------------------------------------------------------------------------

int64_t kelvra_plugin_get_type(kelvra_annotation entry) {
    return guarded<int64_t>(0, [&]() -> int64_t {
        Held held(entry);
        return held ? held.kind() : 0;
    });
}

kelvra_annotation kelvra_plugin_get_next(kelvra_annotation entry) {
    return guarded<kelvra_annotation>(nullptr, [&] {
        Held held(entry);
        return held ? held.handle(held.at(held.entry()).next) : nullptr;
    });
}

kelvra_annotation kelvra_plugin_get_prev(kelvra_annotation entry) {
    return guarded<kelvra_annotation>(nullptr, [&] {
        Held held(entry);
        return held ? held.handle(held.at(held.entry()).prev) : nullptr;
    });
}

kelvra_annotation kelvra_plugin_align_begin(kelvra_annotation begin, kelvra_annotation) {
    return guarded<kelvra_annotation>(nullptr, [&]() -> kelvra_annotation {
        Held held(begin);
        if (!held) return nullptr;
        const Document& document = held.document();
        // The token where `begin` starts; markers have none and are where a search starts.
        uint32_t token;
        if (held.kind() == AnnotationKind::token_kind)
            token = held.at(held.entry()).item;
        else if (held.kind() == AnnotationKind::concept_kind)
            token = held.concept_at().first_token;
        else
            return begin;
        EntryId at = held.entry();
        for (EntryId prev = held.at(at).prev;
             prev != no_entry && held.at(prev).kind == AnnotationKind::concept_kind &&
             document.concepts[held.at(prev).item].first_token == token;
             prev = held.at(prev).prev)
            at = prev;
        return held.handle(at);
    });
}

kelvra_annotation kelvra_plugin_sentence_begin(kelvra_annotation sentence) {
    return guarded<kelvra_annotation>(nullptr, [&] {
        Held held(sentence);
        if (!held) return static_cast<kelvra_annotation>(nullptr);
        const EntryId start = held.document().sentences[held.at(held.entry()).sentence].start_marker;
        return held.handle(held.at(start).next);
    });
}

kelvra_annotation kelvra_plugin_sentence_end(kelvra_annotation sentence) {
    return guarded<kelvra_annotation>(nullptr, [&] {
        Held held(sentence);
        if (!held) return static_cast<kelvra_annotation>(nullptr);
        return held.handle(held.document().sentences[held.at(held.entry()).sentence].end_marker);
    });
}

int32_t kelvra_plugin_get_begin_offset(kelvra_annotation entry) {
    return guarded<int32_t>(-1, [&] {
        Held held(entry);
        return held ? offsets(held).first : -1;
    });
}

int32_t kelvra_plugin_get_end_offset(kelvra_annotation entry) {
    return guarded<int32_t>(-1, [&] {
        Held held(entry);
        return held ? offsets(held).second : -1;
    });
}

const char* kelvra_plugin_range_literal(kelvra_annotation begin, kelvra_annotation end, const char* separator) {
    return joined_tokens(begin, end, separator, [](Joiner& joined, const Document& document, TokenIndices span) {
        joined.add_literals(document, span);
    });
}

const char* kelvra_plugin_range_stem(kelvra_annotation begin, kelvra_annotation end, const char* separator) {
    return joined_tokens(begin, end, separator, [](Joiner& joined, const Document& document, TokenIndices span) {
        for_each_token(document, span, [&](const Token& token) { joined.add(document.string(token.stem)); });
    });
}

// --- concepts -----------------------------------------------------------------------------

kelvra_annotation kelvra_plugin_concept_get_end(kelvra_annotation concept_entry) {
    return guarded<kelvra_annotation>(nullptr, [&] {
        Held held(concept_entry);
        return held.is(AnnotationKind::concept_kind) ? held.handle(held.concept_at().end_marker) : nullptr;
    });
}

bool kelvra_plugin_concept_is_deleted(kelvra_annotation concept_entry) {
    return guarded(false, [&] {
        Held held(concept_entry);
        return held.is(AnnotationKind::concept_kind) && held.concept_at().deleted;
    });
}

const char* kelvra_plugin_concept_uri(kelvra_annotation concept_entry) {
    return guarded<const char*>("", [&] {
        Held held(concept_entry);
        return held.is(AnnotationKind::concept_kind) ? text(held.concept_at().uri) : "";
    });
}

bool kelvra_plugin_concept_has_attribute(kelvra_annotation concept_entry, const char* name) {
    return guarded(false, [&] {
        Held held(concept_entry);
        return name != nullptr && held.is(AnnotationKind::concept_kind) &&
               find_attribute(held.concept_at(), name) != nullptr;
    });
}

const char* kelvra_plugin_concept_get_attribute(kelvra_annotation concept_entry, const char* name) {
    return guarded<const char*>("", [&] {
        Held held(concept_entry);
        if (name == nullptr || !held.is(AnnotationKind::concept_kind)) return "";
        const AttributePair* found = find_attribute(held.concept_at(), name);
        return found ? text(found->second) : "";
    });
}

bool kelvra_plugin_concept_add_attribute(kelvra_annotation concept_entry, const char* key, const char* value) {
    return guarded(false, [&] {
        if (key == nullptr || value == nullptr || *key == '\0') return false;
        // Attributes reach JSON: only text that is valid UTF-8.
        if (first_invalid_utf8(key) != std::string_view::npos || first_invalid_utf8(value) != std::string_view::npos)
            return false;
        Held held(concept_entry);
        if (!held.is(AnnotationKind::concept_kind) || held.concept_at().deleted) return false;
        auto& attributes = held.concept_at().attributes;
        for (auto& attribute : attributes)
            if (attribute.first == key) {
                attribute.second = value;
                return true;
            }
        attributes.emplace_back(key, value);
        return true;
    });
}

const void* kelvra_plugin_concept_attribute_key(kelvra_annotation concept_entry, int32_t index) {
    return attribute_text(concept_entry, index, &AttributePair::first, key_slot);
}

const void* kelvra_plugin_concept_attribute_value(kelvra_annotation concept_entry, int32_t index) {
    return attribute_text(concept_entry, index, &AttributePair::second, value_slot);
}

// Only the objects handed out above are read: anything else answers "".
const char* kelvra_plugin_string_to_string(const void* key) {
    if (key == &key_slot) return key_slot.c_str();
    if (key == &value_slot) return value_slot.c_str();
    return "";
}

const char* kelvra_plugin_any_to_string(const void* value) { return kelvra_plugin_string_to_string(value); }

bool kelvra_plugin_concept_remove(kelvra_annotation concept_entry) {
    return guarded(false, [&] {
        Held held(concept_entry);
        if (!held.is(AnnotationKind::concept_kind) || held.concept_at().deleted) return false;
        held.concept_at().deleted = true;
        return true;
    });
}

kelvra_annotation kelvra_plugin_update_concept_in_collection(const MatchContext* context, kelvra_annotation begin,
                                                             kelvra_annotation end, const char* uri) {
    return guarded<kelvra_annotation>(nullptr, [&]() -> kelvra_annotation {
        if (uri == nullptr || *uri == '\0' || first_invalid_utf8(uri) != std::string_view::npos) return nullptr;
        // The context's document, by its engine word; begin and end must be its own entries.
        Held held(begin);
        if (!held || context == nullptr) return nullptr;
        // Only the engine word of begin's own document, naming the document itself.
        const auto engine_entry = static_cast<EntryId>(reinterpret_cast<uintptr_t>(context->engine) & 0xFFFFFFFFu);
        if (!held.document().names(context->engine) || engine_entry != document_self) return nullptr;
        Document& document = held.document();
        if (end != nullptr && held.entry_of(end) == no_entry) return nullptr;
        const TokenIndices span = tokens_passed(held, end);
        if (span.first > span.last) return nullptr;
        if (const auto found = document.find_concept(span.first, span.last, uri))
            return document.handle(document.concepts[*found].start);
        const uint32_t index = document.add_concept(span.first, span.last, uri);
        return document.handle(document.concepts[index].start);
    });
}

// --- tokens -------------------------------------------------------------------------------

bool kelvra_plugin_token_has_attribute(kelvra_annotation token, const char* name) {
    return guarded(false, [&] {
        Held held(token);
        if (name == nullptr || !held.is(AnnotationKind::token_kind)) return false;
        const Token& t = held.token();
        for (uint8_t i = 0; i < t.reading_count; ++i)
            if (pos_name(t.readings[i]) == name) return true;
        return false;
    });
}

const char* kelvra_plugin_token_literal(kelvra_annotation token) {
    return guarded<const char*>("", [&] {
        Held held(token);
        return held.is(AnnotationKind::token_kind) ? text(literal_of(held.document(), held.token())) : "";
    });
}

const char* kelvra_plugin_token_head(kelvra_annotation token) {
    return guarded<const char*>("", [&] {
        Held held(token);
        return held.is(AnnotationKind::token_kind) ? text(held.document().string(held.token().head)) : "";
    });
}

const char* kelvra_plugin_token_pos(kelvra_annotation token, int32_t index) {
    return guarded<const char*>("", [&] {
        Held held(token);
        if (!held.is(AnnotationKind::token_kind) || index < 0 || index >= held.token().reading_count) return "";
        return text(pos_name(held.token().readings[static_cast<size_t>(index)]));
    });
}

const char* kelvra_plugin_token_stem(kelvra_annotation token, int32_t index) {
    return guarded<const char*>("", [&] {
        Held held(token);
        if (!held.is(AnnotationKind::token_kind) || index != 0) return "";
        return text(held.document().string(held.token().stem));
    });
}

// --- the document's analysis state ---------------------------------------------------------

const char* kelvra_plugin_property(const MatchContext* context, const char* key) {
    return guarded<const char*>("", [&] {
        HeldContext held(context);
        if (!held || key == nullptr) return "";
        const std::string_view name = key;
        if (name == "language") return text(held.document().language().name);
        if (name == "document_id") return text(held.document().id);
        return "";
    });
}

}  // extern "C"
