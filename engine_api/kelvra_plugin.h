// The engine library's plug-in interface: the `kelvra_plugin_` calls over a document's
// annotation stream, and the interface `API` through which the engine drives a plug-in.
//
// Annotation handles name entries of the stream (tokens, concepts, markers); null means
// none. Texts that come back are NUL-terminated UTF-8, owned by the engine, never null.
#pragma once

#include <cstdint>
#include <vector>

#include "api_status.h"

#if defined(KELVRA_BUILDING_ENGINE)
#define KELVRA_PLUGIN_API __attribute__((visibility("default")))
#else
#define KELVRA_PLUGIN_API
#endif

namespace kelvra::plugins {

// What `kelvra_plugin_get_type` answers; kinds other than these are markers.
enum AnnotationKind : int64_t {
    sentence_start = 1,
    concept_kind = 2,
    token_kind = 3,
    concept_end = 4,
    sentence_end = 5,
};

// The rule match the engine is processing, handed to the plug-in before each action.
struct MatchContext {
    void* engine;    // the engine's per-document state; only passed back to the engine
    void* sentence;  // the sentence of the match; may be null
    void* rule;      // the concept of the whole rule match; null when the rule has none
    void* capture;   // the concept that the capture with the Python target created
};

enum class ArgumentKind : int32_t {
    text = 1,                   // value: NUL-terminated UTF-8
    python_object = 0x1000,     // value: points at a location holding a Python object reference
    annotation_handle = 0x2000, // value: an annotation handle, may be null
};

struct PluginArgument {
    int32_t kind;
    void* value;
};

using PluginArguments = std::vector<PluginArgument>;

// The plug-in's exported object "plugin" is an API. The engine relies on this slot
// order: add new operations at the end only.
struct __attribute__((visibility("default"))) API {
    virtual bool initialize(const char* configuration) noexcept = 0;
    virtual char* call_with_new_user_data(const char* module_name, const char* function_name,
                                          const PluginArguments& arguments,
                                          ApiStatus* status) noexcept = 0;
    virtual char* call_and_release_user_data(const char* module_name, const char* function_name,
                                             const PluginArguments& arguments,
                                             ApiStatus* status) noexcept = 0;
    virtual char* call(const char* module_name, const char* function_name,
                       const PluginArguments& arguments, ApiStatus* status) noexcept = 0;
    virtual char* call_with_user_data(const char* module_name, const char* function_name,
                                      const PluginArguments& arguments,
                                      ApiStatus* status) noexcept = 0;
    virtual void release_user_data() noexcept = 0;
    virtual void free_result(char* text) noexcept = 0;
    virtual void clear_modules() noexcept = 0;
    virtual void set_match_context(const MatchContext& context) noexcept = 0;
    virtual void set_user_data(const char* key, const char* value) noexcept = 0;
    virtual ~API() = default;
};

}  // namespace kelvra::plugins

extern "C" {

using kelvra_annotation = void*;

// The stream.
KELVRA_PLUGIN_API int64_t kelvra_plugin_get_type(kelvra_annotation entry);
KELVRA_PLUGIN_API kelvra_annotation kelvra_plugin_get_next(kelvra_annotation entry);
KELVRA_PLUGIN_API kelvra_annotation kelvra_plugin_get_prev(kelvra_annotation entry);
KELVRA_PLUGIN_API kelvra_annotation kelvra_plugin_align_begin(kelvra_annotation begin,
                                                              kelvra_annotation end);
KELVRA_PLUGIN_API kelvra_annotation kelvra_plugin_sentence_begin(kelvra_annotation sentence);
KELVRA_PLUGIN_API kelvra_annotation kelvra_plugin_sentence_end(kelvra_annotation sentence);
KELVRA_PLUGIN_API int32_t kelvra_plugin_get_begin_offset(kelvra_annotation entry);
KELVRA_PLUGIN_API int32_t kelvra_plugin_get_end_offset(kelvra_annotation entry);
KELVRA_PLUGIN_API const char* kelvra_plugin_range_literal(kelvra_annotation begin,
                                                          kelvra_annotation end,
                                                          const char* separator);
KELVRA_PLUGIN_API const char* kelvra_plugin_range_stem(kelvra_annotation begin,
                                                       kelvra_annotation end,
                                                       const char* separator);

// Concepts.
KELVRA_PLUGIN_API kelvra_annotation kelvra_plugin_concept_get_end(kelvra_annotation concept_entry);
KELVRA_PLUGIN_API bool kelvra_plugin_concept_is_deleted(kelvra_annotation concept_entry);
KELVRA_PLUGIN_API const char* kelvra_plugin_concept_uri(kelvra_annotation concept_entry);
KELVRA_PLUGIN_API bool kelvra_plugin_concept_has_attribute(kelvra_annotation concept_entry,
                                                           const char* name);
KELVRA_PLUGIN_API const char* kelvra_plugin_concept_get_attribute(kelvra_annotation concept_entry,
                                                                  const char* name);
KELVRA_PLUGIN_API bool kelvra_plugin_concept_add_attribute(kelvra_annotation concept_entry,
                                                           const char* key, const char* value);
KELVRA_PLUGIN_API const void* kelvra_plugin_concept_attribute_key(kelvra_annotation concept_entry,
                                                                  int32_t index);
KELVRA_PLUGIN_API const void* kelvra_plugin_concept_attribute_value(kelvra_annotation concept_entry,
                                                                    int32_t index);
KELVRA_PLUGIN_API const char* kelvra_plugin_string_to_string(const void* key);
KELVRA_PLUGIN_API const char* kelvra_plugin_any_to_string(const void* value);
KELVRA_PLUGIN_API bool kelvra_plugin_concept_remove(kelvra_annotation concept_entry);
KELVRA_PLUGIN_API kelvra_annotation kelvra_plugin_update_concept_in_collection(
    const kelvra::plugins::MatchContext* context, kelvra_annotation begin, kelvra_annotation end,
    const char* uri);

// Tokens.
KELVRA_PLUGIN_API bool kelvra_plugin_token_has_attribute(kelvra_annotation token,
                                                         const char* name);
KELVRA_PLUGIN_API const char* kelvra_plugin_token_literal(kelvra_annotation token);
KELVRA_PLUGIN_API const char* kelvra_plugin_token_head(kelvra_annotation token);
KELVRA_PLUGIN_API const char* kelvra_plugin_token_pos(kelvra_annotation token, int32_t index);
KELVRA_PLUGIN_API const char* kelvra_plugin_token_stem(kelvra_annotation token, int32_t index);

// The engine's per-document analysis state ("language", "document_id", ...).
KELVRA_PLUGIN_API const char* kelvra_plugin_property(const kelvra::plugins::MatchContext* context,
                                                     const char* key);

}  // extern "C"
