// The client's owner of one analysis result.
#include "results.h"

#include "kelvra_sdk.h"
#include "transfer.h"

namespace kelvra::analyzer {
namespace {

using BufferCall = const char* (*)(void*, size_t*, ApiStatus*);

// The null check comes before the function pointer is used, so an empty or moved-from result
// yields "" whichever export was asked for.
std::string export_text(void* handle, BufferCall call) {
    if (handle == nullptr) return "";
    return common::take_library_buffer(
        [&](size_t* length, ApiStatus* status) { return call(handle, length, status); });
}

// An empty cache doubles as the "not asked yet" mark, so no separate flag is kept. If the call
// throws, the assignment never happens and the next request tries again. There is no null check
// here, unlike in export_text: a null handle is passed on to the library.
std::string cached(std::string& cache, void* handle, BufferCall call) {
    if (cache.empty())
        cache = common::take_library_buffer(
            [&](size_t* length, ApiStatus* status) { return call(handle, length, status); });
    return cache;
}

}  // namespace

// Going through the adopting constructor means dax_api_construct is called even for the null
// handle, which a default-constructed Object would not do.
Results::Results() : Object(nullptr) {}

// The result is adopted first, so if taking the analyzer or engine reference throws, the parts
// already built are destroyed and give their references back. Destruction runs the other way:
// engine, then analyzer, then the result's own handle.
Results::Results(void* result, const common::Object& analyzer, const common::Object& engine)
    : Object(result), analyzer_(analyzer), engine_(engine) {}

Results::Results(const Results& other)
    : Object(other), analyzer_(other.analyzer_), engine_(other.engine_) {}

// Moving `other` into the base only takes its handle and nulls it. The members are untouched by
// that, so they can still be moved one by one afterwards.
Results::Results(Results&& other) noexcept
    : Object(std::move(other)),
      analyzer_(std::move(other.analyzer_)),
      engine_(std::move(other.engine_)),
      language_cache_(std::move(other.language_cache_)),
      id_cache_(std::move(other.id_cache_)) {}

std::string Results::to_json() const { return export_text(handle, dax_api_get_result_json_buffer); }

std::string Results::metadata() const {
    return export_text(handle, dax_api_get_result_json_metadata_buffer);
}

std::string Results::internal_annotations() const {
    return export_text(handle, dax_api_get_internal_result_json_buffer);
}

std::string Results::language() {
    return cached(language_cache_, handle, dax_api_get_result_language_buffer);
}

std::string Results::id() { return cached(id_cache_, handle, dax_api_get_result_id_buffer); }

void* Results::get_concept(uint32_t begin, uint32_t end, const std::string& uri, bool flag) const {
    ApiStatus status = common::fresh_status();
    void* found = dax_api_get_concept(handle, begin, end, uri.c_str(), flag, &status);
    // Only the status decides failure: a null pointer without an error code goes back to the
    // caller as it is.
    common::check_status(status);
    return found;
}

// Being const covers this owner's fields only; the call works on the engine result shared by every
// copy.
void* Results::add_concept(uint32_t begin, uint32_t end, const std::string& uri, bool flag) const {
    ApiStatus status = common::fresh_status();
    void* added = dax_api_add_concept(handle, begin, end, uri.c_str(), flag, &status);
    common::check_status(status);
    return added;
}

void Results::remove_pos(uint32_t begin, uint32_t end, const std::string& pos, bool flag) const {
    ApiStatus status = common::fresh_status();
    dax_api_remove_pos(handle, begin, end, pos.c_str(), flag, &status);
    common::check_status(status);
}

uint32_t Results::get_byte_offset(uint32_t offset) const {
    ApiStatus status = common::fresh_status();
    const uint32_t byte = dax_api_get_byte_offset(handle, offset, &status);
    // The check precedes the return, so a number that came with an error code never reaches the
    // caller as an offset.
    common::check_status(status);
    return byte;
}

}  // namespace kelvra::analyzer
