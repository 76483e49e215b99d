// An engine result read whole into DocumentData, through the engine's C calls alone and with
// no Python object involved: callers release the GIL around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "python_documents/document_data.h"
#include "sdk/client/analyzer.h"
#include "sdk/client/results.h"

namespace kelvra_documents {

// The records of the engine result `result` (an SDK result handle) of a text of `length` code
// points and `bytes` UTF-8 bytes. Throws std::invalid_argument when the result is of another
// text, and std::runtime_error when the engine refuses the handle or its records do not add up.
DocumentData read_result(void* result, size_t length, size_t bytes);

// The same from records packed as the engine packs them, whoever packed them.
DocumentData read_packed(std::string_view packed, size_t length, size_t bytes);

// One text analysed and read.
struct Analysed {
    kelvra::analyzer::Results results;
    DocumentData data;
};
Analysed analyse(kelvra::analyzer::Analyzer& analyzer, const std::string& utf8_text, size_t length,
                 const kelvra::common::Options& options);

}  // namespace kelvra_documents
