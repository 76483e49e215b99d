// Walks a result's annotation stream sentence by sentence with the plug-in interface's calls.
#include "result_tables.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine_api/kelvra_plugin.h"
#include "engine_api/kelvra_sdk.h"

namespace kelvra_documents {
namespace {

using kelvra::plugins::AnnotationKind;

ApiStatus fresh_status() {
    ApiStatus status;
    status.code = 0;
    status.message[0] = '\0';
    return status;
}

void check(const ApiStatus& status) {
    if (status.code != 0) throw std::runtime_error(status.message);
}

std::string library_text(const char* (*call)(void*, size_t*, ApiStatus*), void* result) {
    ApiStatus status = fresh_status();
    size_t length = 0;
    const char* text = call(result, &length, &status);
    check(status);
    return text == nullptr ? std::string() : std::string(text, length);
}

// Texts numbered in the order first met, so each distinct one reaches Python once.
class TextNumbers {
public:
    explicit TextNumbers(std::vector<std::string>& texts) : texts_(texts) {}
    int32_t number(const char* text) {
        const auto [found, added] = numbers_.try_emplace(text, static_cast<int32_t>(texts_.size()));
        if (added) texts_.push_back(found->first);
        return found->second;
    }

private:
    std::vector<std::string>& texts_;
    std::unordered_map<std::string, int32_t> numbers_;
};

// A handle whose document went away answers kind 0: the result was analysed again or
// released while it was read.
[[noreturn]] void changed_under_read() {
    throw std::runtime_error("the result changed while it was read (analysed again on another thread?)");
}

ConceptRecord concept_record(kelvra_annotation entry, int32_t sentence) {
    ConceptRecord record{kelvra_plugin_concept_uri(entry), kelvra_plugin_get_begin_offset(entry),
                         kelvra_plugin_get_end_offset(entry), 0, 0, sentence, {}};
    for (int32_t index = 0;; ++index) {
        const void* key = kelvra_plugin_concept_attribute_key(entry, index);
        if (key == nullptr) break;
        std::string name = kelvra_plugin_string_to_string(key);
        const void* value = kelvra_plugin_concept_attribute_value(entry, index);
        record.attributes.emplace_back(std::move(name), value ? kelvra_plugin_string_to_string(value) : "");
    }
    return record;
}

// The tokens of the sentence's [first, end) that lie inside the concept.
void place_concept(ConceptRecord& record, const std::vector<TokenRecord>& tokens, int32_t first, int32_t end) {
    const auto from = tokens.begin() + first, to = tokens.begin() + end;
    const auto inside = std::lower_bound(from, to, record.begin,
                                         [](const TokenRecord& t, int32_t offset) { return t.begin < offset; });
    const auto after = std::upper_bound(inside, to, record.end,
                                        [](int32_t offset, const TokenRecord& t) { return offset < t.end; });
    record.first_token = static_cast<int32_t>(inside - tokens.begin());
    record.token_end = static_cast<int32_t>(after - tokens.begin());
}

// The result's text must be `text`: as many code points, as many bytes.
void check_text(void* result, std::string_view text, size_t length) {
    ApiStatus status = fresh_status();
    const uint32_t bytes = dax_api_get_byte_offset(result, static_cast<uint32_t>(length), &status);
    bool same = status.code == 0 && bytes == text.size();
    if (same) {
        // One character more must be beyond the result's text.
        ApiStatus beyond = fresh_status();
        dax_api_get_byte_offset(result, static_cast<uint32_t>(length + 1), &beyond);
        same = beyond.code != 0;
    }
    if (!same) throw std::invalid_argument("the result is not of this text of " + std::to_string(length) + " characters");
}

}  // namespace

ResultTables read_result(void* result, std::string_view text, size_t length) {
    if (length >= UINT32_MAX) throw std::invalid_argument("the text is longer than any result's");
    ResultTables tables;
    tables.id = library_text(dax_api_get_result_id_buffer, result);
    tables.language = library_text(dax_api_get_result_language_buffer, result);
    check_text(result, text, length);
    TextNumbers pos_numbers(tables.pos_names), form_numbers(tables.forms);
    for (uint32_t index = 0;; ++index) {
        ApiStatus status = fresh_status();
        kelvra_annotation entry = dax_api_get_result_sentence(result, index, &status);
        check(status);
        if (entry == nullptr) break;
        const auto sentence = static_cast<int32_t>(index);
        SentenceRecord record{0, 0, static_cast<int32_t>(tables.tokens.size()), 0,
                              static_cast<int32_t>(tables.concepts.size()), 0};
        for (entry = kelvra_plugin_get_next(entry);; entry = kelvra_plugin_get_next(entry)) {
            const int64_t kind = entry == nullptr ? 0 : kelvra_plugin_get_type(entry);
            if (kind == 0) changed_under_read();
            if (kind == AnnotationKind::sentence_end) break;
            if (kind == AnnotationKind::token_kind) {
                tables.tokens.push_back({kelvra_plugin_get_begin_offset(entry), kelvra_plugin_get_end_offset(entry),
                                         pos_numbers.number(kelvra_plugin_token_pos(entry, 0)),
                                         form_numbers.number(kelvra_plugin_token_head(entry)),
                                         form_numbers.number(kelvra_plugin_token_stem(entry, 0))});
            } else if (kind == AnnotationKind::concept_kind && !kelvra_plugin_concept_is_deleted(entry)) {
                tables.concepts.push_back(concept_record(entry, sentence));
            }
        }
        record.token_count = static_cast<int32_t>(tables.tokens.size()) - record.first_token;
        record.concept_count = static_cast<int32_t>(tables.concepts.size()) - record.first_concept;
        if (record.token_count > 0) {
            record.begin = tables.tokens[static_cast<size_t>(record.first_token)].begin;
            record.end = tables.tokens.back().end;
        }
        for (size_t c = static_cast<size_t>(record.first_concept); c < tables.concepts.size(); ++c)
            place_concept(tables.concepts[c], tables.tokens, record.first_token,
                          static_cast<int32_t>(tables.tokens.size()));
        tables.sentences.push_back(record);
    }
    return tables;
}

}  // namespace kelvra_documents
