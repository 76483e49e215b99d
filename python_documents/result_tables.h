// An engine result read whole, as the engine packs it (dax_api_get_result_tables), through
// the engine's C calls alone and with no Python object involved: the caller may have
// released the GIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra_documents {

// Field counts of the engine's records, all int32.
inline constexpr size_t sentence_fields = 6, token_fields = 5, concept_fields = 8, attribute_fields = 2;

struct ResultTables {
    std::string id, language;
    std::string packed;  // the engine's records and texts, which the views below show
    std::string_view sentences, tokens, concepts, attributes;
    std::vector<std::string_view> texts;
};

// Reads the engine result `result` (an SDK result handle) of `text`, which has `length` code
// points. Throws std::invalid_argument when the result is not one of that text, and
// std::runtime_error when the engine refuses the handle or its records do not add up.
ResultTables read_result(void* result, std::string_view text, size_t length);

}  // namespace kelvra_documents
