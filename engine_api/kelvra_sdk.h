// The engine library's SDK interface: the `dax_api_` calls of the client layer.
//
// Texts go in as pointer and byte length unless a parameter says NUL-terminated;
// they are read during the call only. Texts that come back belong to the library
// and stay valid until the next call on the same thread. Every call but
// `dax_api_add_logger` takes the caller's status record last.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api_status.h"

#if defined(KELVRA_BUILDING_ENGINE)
#define KELVRA_API __attribute__((visibility("default")))
#else
#define KELVRA_API
#endif

extern "C" {

// Handles: opaque, validated by the library on every call.
KELVRA_API void dax_api_construct(void* handle, ApiStatus* status);
KELVRA_API void dax_api_add_ref(void* handle, ApiStatus* status);
KELVRA_API void dax_api_dec_ref(void* handle, ApiStatus* status);

// Engines.
KELVRA_API void* dax_api_get_engine(const char* options, size_t options_length, ApiStatus* status);
KELVRA_API size_t dax_api_engine_property(void* engine, const char* key, size_t key_length,
                                          char* buffer, size_t capacity, ApiStatus* status);
KELVRA_API const char* dax_api_engine_info(void* engine, size_t* length, ApiStatus* status);
KELVRA_API const char* dax_api_engine_languages(void* engine, size_t* length, ApiStatus* status);
KELVRA_API bool dax_api_engine_purge_domains(void* engine, const char* what, size_t what_length,
                                             ApiStatus* status);
KELVRA_API bool dax_api_engine_release_domain(void* engine, const char* name, size_t name_length,
                                              ApiStatus* status);

// Analyzers.
KELVRA_API void* dax_api_get_analyzer(void* engine, const char* options, size_t options_length,
                                      ApiStatus* status);
KELVRA_API void* dax_api_analyze_document(void* analyzer, const char* text, size_t text_length,
                                          const char* options, size_t options_length,
                                          ApiStatus* status);
KELVRA_API void dax_api_analyze_result(void* analyzer, void* result, ApiStatus* status);
KELVRA_API bool dax_api_analyze_filename(void* analyzer, char* buffer, size_t* size,
                                         ApiStatus* status);

// Results.
KELVRA_API const char* dax_api_get_result_json_buffer(void* result, size_t* length,
                                                      ApiStatus* status);
KELVRA_API const char* dax_api_get_result_json_metadata_buffer(void* result, size_t* length,
                                                               ApiStatus* status);
KELVRA_API const char* dax_api_get_internal_result_json_buffer(void* result, size_t* length,
                                                               ApiStatus* status);
// The result's sentences, tokens and concepts (deleted ones left out) as packed records, for
// readers that take the whole result at once. Native-endian uint32 counts of sentences,
// tokens, concepts, attributes and texts, the text's length in code points and in bytes,
// then int32 records:
//   sentence:  begin, end, first token, token count, first concept, concept count
//   token:     begin, end, part of speech, lemma, stem
//   concept:   begin, end, uri, first token, token end, sentence, first attribute, attribute count
//   attribute: name, value
// then each text as a uint32 byte length and its UTF-8, the result's id and language first.
// Offsets count code points, ends exclusive; parts of speech, lemmas, stems, URIs and
// attributes name texts by number.
KELVRA_API const char* dax_api_get_result_tables(void* result, size_t* length, ApiStatus* status);
KELVRA_API const char* dax_api_get_result_language_buffer(void* result, size_t* length,
                                                          ApiStatus* status);
KELVRA_API const char* dax_api_get_result_id_buffer(void* result, size_t* length,
                                                    ApiStatus* status);
// `uri` and `pos` are NUL-terminated.
KELVRA_API void* dax_api_get_concept(void* result, uint32_t begin, uint32_t end, const char* uri,
                                     bool flag, ApiStatus* status);
KELVRA_API void* dax_api_add_concept(void* result, uint32_t begin, uint32_t end, const char* uri,
                                     bool flag, ApiStatus* status);
KELVRA_API void dax_api_remove_pos(void* result, uint32_t begin, uint32_t end, const char* pos,
                                   bool flag, ApiStatus* status);
KELVRA_API uint32_t dax_api_get_byte_offset(void* result, uint32_t offset, ApiStatus* status);

// Domains. `name` is NUL-terminated.
KELVRA_API void* dax_api_load_domain(void* engine, const char* name, const char* options,
                                     size_t options_length, ApiStatus* status);
KELVRA_API void dax_api_domain_process(void* domain, void* result, ApiStatus* status);
KELVRA_API const char* dax_api_domain_info(void* domain, ApiStatus* status);
KELVRA_API bool dax_api_domain_filename(void* domain, char* buffer, size_t* size,
                                        ApiStatus* status);
// Writes the comma-separated concept list of the named domain into `buffer`. Returns
// false, with the size it needs in `*size`, when `*size` bytes do not suffice.
KELVRA_API bool dax_api_get_domain_concept_list(const char* name, char* buffer, int* size,
                                                ApiStatus* status);

// Filters.
KELVRA_API void* dax_api_create_filter(const char* concepts, size_t concepts_length,
                                       ApiStatus* status);
KELVRA_API void dax_api_filter_process(void* filter, void* result, ApiStatus* status);
KELVRA_API const char* dax_api_filter_info(void* filter, size_t* length, ApiStatus* status);

// Language identification.
KELVRA_API void* dax_api_get_lid_engine(void* engine, const char* options, size_t options_length,
                                        ApiStatus* status);
KELVRA_API size_t dax_api_language_identification(void* lid, const char* text,
                                                  size_t text_length, char* buffer,
                                                  size_t capacity, ApiStatus* status);
KELVRA_API void* dax_api_language_identification_section(void* lid, const char* text,
                                                         size_t text_length, ApiStatus* status);
KELVRA_API const char* dax_api_language_identification_section_json(void* section,
                                                                    ApiStatus* status);

// Engine-wide services.
KELVRA_API const char* dax_api_expand_pipeline(const char* pipeline, size_t pipeline_length,
                                               const char* entries, size_t entries_length,
                                               bool first, bool second, const char* extra,
                                               size_t extra_length, ApiStatus* status);
KELVRA_API const char* dax_api_parse_pipeline(const char* pipeline, size_t pipeline_length,
                                              ApiStatus* status);
KELVRA_API bool dax_api_is_valid_version_format(const char* text, size_t text_length,
                                                ApiStatus* status);
KELVRA_API const char* dax_api_compile_domain(const char* options, size_t options_length,
                                              ApiStatus* status);

// Log messages at `level` or above (a larger number is more severe) go to `callback`,
// on whatever thread logs. `name` is NUL-terminated.
typedef void (*dax_api_log_callback)(uint16_t level, const char* message);
KELVRA_API void dax_api_add_logger(uint16_t level, const char* name, dax_api_log_callback callback);

}  // extern "C"
