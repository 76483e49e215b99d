// SDK entry points: analysis results.
#include "core/api_call.h"
#include "handles.h"
#include "kelvra_sdk.h"

using namespace kelvra_engine;

extern "C" {

// Gives access to one analysis result by handle. The first group of calls returns texts, such as
// its JSON, metadata, tables, language and id, as a pointer with a separate length. The second
// group works on character ranges inside the result: it gets or adds concepts and removes parts of
// speech, so these calls can change what later JSON calls return. The last call converts an offset
// to a byte offset.
const char* dax_api_get_result_json_buffer(void* result, size_t* length, ApiStatus* status) {
    return library_buffer("dax_api_get_result_json_buffer", length, status,
                          [&] { return result_of(result)->json(); });
}

const char* dax_api_get_result_json_metadata_buffer(void* result, size_t* length,
                                                    ApiStatus* status) {
    return library_buffer("dax_api_get_result_json_metadata_buffer", length, status,
                          [&] { return result_of(result)->metadata(); });
}

const char* dax_api_get_internal_result_json_buffer(void* result, size_t* length,
                                                    ApiStatus* status) {
    return library_buffer("dax_api_get_internal_result_json_buffer", length, status,
                          [&] { return result_of(result)->internal_annotations(); });
}

const char* dax_api_get_result_tables(void* result, size_t* length, ApiStatus* status) {
    return library_buffer("dax_api_get_result_tables", length, status,
                          [&] { return result_of(result)->tables(); });
}

const char* dax_api_get_result_language_buffer(void* result, size_t* length, ApiStatus* status) {
    return library_buffer("dax_api_get_result_language_buffer", length, status,
                          [&] { return result_of(result)->language(); });
}

const char* dax_api_get_result_id_buffer(void* result, size_t* length, ApiStatus* status) {
    return library_buffer("dax_api_get_result_id_buffer", length, status,
                          [&] { return result_of(result)->id(); });
}

void* dax_api_get_concept(void* result, uint32_t begin, uint32_t end, const char* uri, bool flag,
                          ApiStatus* status) {
    return handle_call("dax_api_get_concept", status, [&] {
        // The URI is NUL-terminated and null is refused with "null concept URI"; the range and
        // flag go to the result unchecked here. The pointer that comes back is the result's own
        // answer and is not registered at this level.
        return result_of(result)->get_concept(begin, end, text_argument(uri, "concept URI"), flag);
    });
}

void* dax_api_add_concept(void* result, uint32_t begin, uint32_t end, const char* uri, bool flag,
                          ApiStatus* status) {
    return handle_call("dax_api_add_concept", status, [&] {
        return result_of(result)->add_concept(begin, end, text_argument(uri, "concept URI"), flag);
    });
}

void dax_api_remove_pos(void* result, uint32_t begin, uint32_t end, const char* pos, bool flag,
                        ApiStatus* status) {
    void_call("dax_api_remove_pos", status, [&] {
        // The handle is resolved before the argument is checked, so an error in the handle is
        // raised ahead of a null part of speech.
        result_of(result)->remove_pos(begin, end, text_argument(pos, "part of speech"), flag);
    });
}

uint32_t dax_api_get_byte_offset(void* result, uint32_t offset, ApiStatus* status) {
    return run_call<uint32_t>("dax_api_get_byte_offset", status, 0, [&](const Override* o) {
        // An override answers only when it is present, has replies set and carries a size; the
        // result handle is then not looked up at all. The size is cut to 32 bits, so 4294967296
        // would come back as 0.
        if (o && o->replies && o->size) return static_cast<uint32_t>(*o->size);
        return result_of(result)->byte_offset(offset);
    });
}

}  // extern "C"
