// The engine's packed records (dax_api_get_result_tables), checked to lie within what it
// returned before they are copied into records of their own.
#include "engine_reader.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "engine_api/kelvra_sdk.h"
#include "sdk/client/handle.h"

namespace kelvra_documents {
namespace {

[[noreturn]] void malformed() { throw std::runtime_error("the engine's records of the result do not add up"); }

// Reads the packed buffer front to back, refusing to step past its end.
class Reader {
public:
    explicit Reader(std::string_view packed) : rest_(packed) {}
    uint32_t number() {
        uint32_t value;
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    template <class Record>
    void records(std::vector<Record>& into, uint32_t count) {
        static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % sizeof(uint32_t) == 0);
        const std::string_view bytes = take(static_cast<size_t>(count) * sizeof(Record));
        into.resize(count);
        if (count > 0) std::memcpy(into.data(), bytes.data(), bytes.size());
    }
    std::string_view take(size_t size) {
        if (size > rest_.size()) malformed();
        const std::string_view taken = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return taken;
    }
    size_t left() const { return rest_.size(); }

private:
    std::string_view rest_;
};

// The engine's reply, in this thread's reply buffer until the thread's next engine call:
// read before any other is made.
std::string_view packed_records(void* result) {
    ApiStatus status = kelvra::common::fresh_status();
    size_t length = 0;
    const char* packed = dax_api_get_result_tables(result, &length, &status);
    kelvra::common::check_status(status);
    return packed == nullptr ? std::string_view() : std::string_view(packed, length);
}

}  // namespace

DocumentData read_packed(std::string_view packed, size_t length, size_t bytes) {
    Reader reader(packed);
    const uint32_t sentences = reader.number(), tokens = reader.number(), concepts = reader.number(),
                   attributes = reader.number(), texts = reader.number();
    const uint32_t result_length = reader.number(), result_bytes = reader.number();
    if (result_length != length || result_bytes != bytes)
        throw std::invalid_argument("the result is not of this text of " + std::to_string(length) + " characters");
    DocumentData data;
    data.length = result_length;
    reader.records(data.sentences, sentences);
    reader.records(data.tokens, tokens);
    reader.records(data.concepts, concepts);
    reader.records(data.attributes, attributes);
    // Each text takes at least its length's four bytes: a count beyond that is damage.
    if (texts < 2 || texts > reader.left() / sizeof(uint32_t)) malformed();
    data.texts.reserve(texts);
    for (uint32_t i = 0; i < texts; ++i) {
        const std::string_view text = reader.take(reader.number());
        data.texts.emplace_back(text);
    }
    if (reader.left() != 0) malformed();
    data.id = data.texts[0];
    data.language = data.texts[1];
    try {
        check_consistent(data);
    } catch (const InconsistentDocument& error) {
        throw std::runtime_error(std::string("the engine's records of the result do not add up: ") + error.what());
    }
    return data;
}

DocumentData read_result(void* result, size_t length, size_t bytes) {
    return read_packed(packed_records(result), length, bytes);
}

Analysed analyse(kelvra::analyzer::Analyzer& analyzer, const std::string& utf8_text, size_t length,
                 const kelvra::common::Options& options) {
    kelvra::analyzer::Results results = analyzer.process_results(utf8_text, options);
    DocumentData data = read_result(results.handle, length, utf8_text.size());
    return {std::move(results), std::move(data)};
}

}  // namespace kelvra_documents
