// The engine's packed records, checked to lie within what it returned and to name texts it has.
#include "result_tables.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine_api/kelvra_sdk.h"
#include "sdk/client/handle.h"

namespace kelvra_documents {
namespace {

using kelvra::common::fresh_status;

// Shared by the id, language and packed-table getters. A failed status throws from check_status
// before the pointer is looked at, and a null text with a good status becomes an empty string. The
// string is built from the reported length, not up to a zero byte, because the packed tables are
// binary and full of zero bytes.
std::string library_text(const char* (*call)(void*, size_t*, ApiStatus*), void* result) {
    ApiStatus status = fresh_status();
    size_t length = 0;
    const char* text = call(result, &length, &status);
    kelvra::common::check_status(status);
    return text == nullptr ? std::string() : std::string(text, length);
}

[[noreturn]] void malformed() { throw std::runtime_error("the engine's records of the result do not add up"); }

// Reads the packed buffer front to back, refusing to step past its end.
class Reader {
public:
    explicit Reader(std::string_view packed) : rest_(packed) {}
    uint32_t number() {
        uint32_t value;
        // Copied rather than read through a cast pointer: after a text of, say, 3 bytes the next
        // number starts at an unaligned address.
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    std::string_view records(uint32_t count, size_t fields) {
        // The count is widened before multiplying, so the product is not cut to 32 bits. Three
        // token records of 5 fields take 3 * 5 * 4 = 60 bytes.
        return take(static_cast<size_t>(count) * fields * sizeof(int32_t));
    }
    std::string_view take(size_t size) {
        // Checked before cutting, since substr would quietly shorten an oversized request and
        // remove_prefix must not go past the end.
        if (size > rest_.size()) malformed();
        const std::string_view taken = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return taken;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// Every field that names a text must name one of the `count` texts.
void check_text_numbers(std::string_view records, size_t fields, std::initializer_list<size_t> text_fields,
                        size_t count) {
    for (size_t at = 0; at < records.size(); at += fields * sizeof(int32_t))
        for (const size_t field : text_fields) {
            int32_t number;
            std::memcpy(&number, records.data() + at + field * sizeof(int32_t), sizeof number);
            if (number < 0 || static_cast<size_t>(number) >= count) malformed();
        }
}

// The result's text must be `text`: as many code points, as many bytes.
void check_text(void* result, std::string_view text, size_t length) {
    ApiStatus status = fresh_status();
    // A failure here means a shorter text, so it leads to invalid_argument below instead of going
    // through check_status.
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
    // check_text asks for length + 1 as a uint32_t; with length at UINT32_MAX that would wrap to
    // 0.
    if (length >= UINT32_MAX) throw std::invalid_argument("the text is longer than any result's");
    ResultTables tables;
    // Read before check_text, so that a refused handle is reported as runtime_error and not as a
    // text mismatch.
    tables.id = library_text(dax_api_get_result_id_buffer, result);
    tables.language = library_text(dax_api_get_result_language_buffer, result);
    check_text(result, text, length);
    tables.packed = library_text(dax_api_get_result_tables, result);

    Reader reader(tables.packed);
    // The declarators are evaluated left to right, so their order is the order of the five counts
    // in the buffer.
    const uint32_t sentences = reader.number(), tokens = reader.number(), concepts = reader.number(),
                   attributes = reader.number(), texts = reader.number();
    tables.sentences = reader.records(sentences, sentence_fields);
    tables.tokens = reader.records(tokens, token_fields);
    tables.concepts = reader.records(concepts, concept_fields);
    tables.attributes = reader.records(attributes, attribute_fields);
    // Each text takes at least the 4 bytes of its length, so a larger count is impossible;
    // refusing it here also bounds the reserve.
    if (texts > tables.packed.size()) malformed();
    tables.texts.reserve(texts);
    for (uint32_t i = 0; i < texts; ++i) tables.texts.push_back(reader.take(reader.number()));
    if (!reader.done()) malformed();
    // The braces list field positions within a record; token_records later looks up token fields
    // 2, 3 and 4 as pos, lemma and stem.
    check_text_numbers(tables.tokens, token_fields, {2, 3, 4}, texts);
    check_text_numbers(tables.concepts, concept_fields, {2}, texts);
    check_text_numbers(tables.attributes, attribute_fields, {0, 1}, texts);
    return tables;
}

}  // namespace kelvra_documents
