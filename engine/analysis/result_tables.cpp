// A result's records: the same sentences, tokens and concepts as its JSON, without the text
// of each token (its offsets give it) and with every other text written once.
#include "result_tables.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utf8.h"

namespace kelvra_engine {
namespace {

using kelvra::plugins::AnnotationKind;

// Form ids to text numbers: two look-ups a token, so an open-addressed table of plain
// integers rather than a node-based map.
class FormNumbers {
public:
    explicit FormNumbers(size_t tokens) : slots_(std::bit_ceil(std::max<size_t>(16, tokens * 4)), empty) {}
    // The number stored for `id`, or the slot to store one in.
    int32_t* find(uint32_t id, bool& added) {
        const size_t mask = slots_.size() - 1;
        for (size_t at = (id * 0x9E3779B1u) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.id == id && slot.number != no_number) {
                added = false;
                return &slot.number;
            }
            if (slot.number == no_number) {
                slot.id = id;
                added = true;
                return &slot.number;
            }
        }
    }

private:
    static constexpr int32_t no_number = -1;
    struct Slot {
        uint32_t id;
        int32_t number;
    };
    static constexpr Slot empty{0, no_number};
    // At most two forms a token in a table of four slots a token: never full.
    std::vector<Slot> slots_;
};

// Texts numbered in the order first met; the id and the language are texts 0 and 1.
class Texts {
public:
    explicit Texts(const Document& document) : document_(document), forms_(document.tokens.size()) {
        pos_numbers_.fill(-1);
        add(document.id);
        add(document.language().name);
    }
    // URIs and attribute texts, which are few: looked up by their text.
    int32_t number(std::string_view text) {
        const auto [found, added] = numbers_.try_emplace(text, 0);
        if (added) found->second = add(text);
        return found->second;
    }
    int32_t form(uint32_t id) {
        bool added = false;
        int32_t* number = forms_.find(id, added);
        if (added) *number = add(document_.string(id));
        return *number;
    }
    int32_t pos(Pos pos) {
        int32_t& known = pos_numbers_[static_cast<uint8_t>(pos)];
        if (known < 0) known = add(pos_name(pos));
        return known;
    }
    const std::vector<std::string_view>& all() const { return texts_; }

private:
    int32_t add(std::string_view text) {
        texts_.push_back(text);
        return static_cast<int32_t>(texts_.size() - 1);
    }
    const Document& document_;
    std::unordered_map<std::string_view, int32_t> numbers_;
    FormNumbers forms_;
    std::array<int32_t, 256> pos_numbers_;
    std::vector<std::string_view> texts_;
};

void put(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

template <class... Values>
void put_record(std::vector<int32_t>& records, Values... values) {
    (records.push_back(static_cast<int32_t>(values)), ...);
}

}  // namespace

std::string result_tables(const Document& document) {
    // Only sentences that hold a concept are walked for their concepts: the walk steps
    // through every token's entry.
    std::vector<bool> has_concepts(document.sentences.size());
    for (const Concept& c : document.concepts)
        if (!c.deleted) has_concepts[document.sentence_of(c.first_token)] = true;
    Texts texts(document);
    std::vector<int32_t> sentences, tokens, concepts, attributes;
    tokens.reserve(document.tokens.size() * 5);
    sentences.reserve(document.sentences.size() * 6);
    uint32_t concept_count = 0;
    for (const Sentence& sentence : document.sentences) {
        const uint32_t first_concept = concept_count;
        uint32_t begin = 0, end = 0;
        for (uint32_t i = 0; i < sentence.token_count; ++i) {
            const Token& token = document.tokens[sentence.first_token + i];
            end = document.end(token);
            if (i == 0) begin = token.begin;
            put_record(tokens, token.begin, end, texts.pos(token.readings[0]), texts.form(token.head),
                       texts.form(token.stem));
        }
        // In stream order, as the JSON lists them: an outer concept before those inside it.
        const bool walk = has_concepts[&sentence - document.sentences.data()];
        document.entries.walk(walk ? sentence.start_marker : no_entry, no_entry, [&](EntryId, const Entry& entry) {
            if (entry.kind != AnnotationKind::concept_kind) return;
            const Concept& c = document.concepts[entry.item];
            if (c.deleted) return;
            put_record(concepts, document.concept_begin(c), document.concept_end(c), texts.number(c.uri),
                       c.first_token, c.last_token + 1, entry.sentence, attributes.size() / 2, c.attributes.size());
            for (const auto& [name, value] : c.attributes)
                put_record(attributes, texts.number(name), texts.number(value));
            ++concept_count;
        });
        put_record(sentences, begin, end, sentence.first_token, sentence.token_count, first_concept,
                   concept_count - first_concept);
    }
    size_t size = 7 * sizeof(uint32_t) + (sentences.size() + tokens.size() + concepts.size() + attributes.size()) * 4;
    for (const std::string_view text : texts.all()) size += sizeof(uint32_t) + text.size();
    std::string out;
    out.reserve(size);
    put(out, static_cast<uint32_t>(document.sentences.size()));
    put(out, static_cast<uint32_t>(document.tokens.size()));
    put(out, concept_count);
    put(out, static_cast<uint32_t>(attributes.size() / 2));
    put(out, static_cast<uint32_t>(texts.all().size()));
    put(out, static_cast<uint32_t>(count_code_points(document.text())));
    put(out, static_cast<uint32_t>(document.text().size()));
    for (const auto* records : {&sentences, &tokens, &concepts, &attributes})
        out.append(reinterpret_cast<const char*>(records->data()), records->size() * sizeof(int32_t));
    for (const std::string_view text : texts.all()) {
        put(out, static_cast<uint32_t>(text.size()));
        out.append(text);
    }
    return out;
}

}  // namespace kelvra_engine
