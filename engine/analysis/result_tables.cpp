// A result's records: the same sentences, tokens and concepts as its JSON, without the text
// of each token (its offsets give it) and with every other text written once.
#include "result_tables.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvra_engine {
namespace {

using kelvra::plugins::AnnotationKind;

// Texts numbered in the order first met. Forms and parts of speech, three a token, are
// looked up by their id rather than hashed as text.
class Texts {
public:
    explicit Texts(const Document& document) : document_(document) { pos_numbers_.fill(-1); }
    int32_t number(std::string_view text) {
        const auto [found, added] = numbers_.try_emplace(text, static_cast<int32_t>(texts_.size()));
        if (added) texts_.push_back(text);
        return found->second;
    }
    int32_t form(uint32_t id) {
        const auto [found, added] = form_numbers_.try_emplace(id, 0);
        if (added) found->second = number(document_.string(id));
        return found->second;
    }
    int32_t pos(Pos pos) {
        int32_t& known = pos_numbers_[static_cast<uint8_t>(pos)];
        if (known < 0) known = number(pos_name(pos));
        return known;
    }
    const std::vector<std::string_view>& all() const { return texts_; }

private:
    const Document& document_;
    std::unordered_map<std::string_view, int32_t> numbers_;
    std::unordered_map<uint32_t, int32_t> form_numbers_;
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
    Texts texts(document);
    std::vector<int32_t> sentences, tokens, concepts, attributes;
    tokens.reserve(document.tokens.size() * 5);
    uint32_t concept_count = 0;
    for (const Sentence& sentence : document.sentences) {
        const uint32_t first_concept = concept_count;
        uint32_t begin = 0, end = 0;
        if (sentence.token_count > 0) {
            begin = document.tokens[sentence.first_token].begin;
            end = document.end(document.tokens[sentence.first_token + sentence.token_count - 1]);
        }
        for (uint32_t i = 0; i < sentence.token_count; ++i) {
            const Token& token = document.tokens[sentence.first_token + i];
            put_record(tokens, token.begin, document.end(token), texts.pos(token.readings[0]),
                       texts.form(token.head), texts.form(token.stem));
        }
        // In stream order, as the JSON lists them: an outer concept before those inside it.
        for (EntryId e = sentence.start_marker; e != no_entry; e = document.entries[e].next) {
            const Entry& entry = document.entries[e];
            if (entry.kind != AnnotationKind::concept_kind) continue;
            const Concept& c = document.concepts[entry.item];
            if (c.deleted) continue;
            put_record(concepts, document.concept_begin(c), document.concept_end(c), texts.number(c.uri),
                       c.first_token, c.last_token + 1, entry.sentence, attributes.size() / 2, c.attributes.size());
            for (const auto& [name, value] : c.attributes)
                put_record(attributes, texts.number(name), texts.number(value));
            ++concept_count;
        }
        put_record(sentences, begin, end, sentence.first_token, sentence.token_count, first_concept,
                   concept_count - first_concept);
    }
    std::string out;
    put(out, static_cast<uint32_t>(document.sentences.size()));
    put(out, static_cast<uint32_t>(document.tokens.size()));
    put(out, concept_count);
    put(out, static_cast<uint32_t>(attributes.size() / 2));
    put(out, static_cast<uint32_t>(texts.all().size()));
    for (const auto* records : {&sentences, &tokens, &concepts, &attributes})
        out.append(reinterpret_cast<const char*>(records->data()), records->size() * sizeof(int32_t));
    for (const std::string_view text : texts.all()) {
        put(out, static_cast<uint32_t>(text.size()));
        out.append(text);
    }
    return out;
}

}  // namespace kelvra_engine
