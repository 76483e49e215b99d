// SDK entry points: engine-wide services that need no engine object.
#include "core/api_call.h"
#include "handles.h"
#include "kelvra_sdk.h"
#include "services/pipeline.h"
#include "services/version.h"

using namespace kelvra_engine;

extern "C" {

// Offers pipeline parsing, pipeline expansion and a version format check as calls on plain texts,
// with no handle involved. Parsing only turns the text into JSON, while expansion also merges in a
// second text of entries and looks domains up on the search path.
const char* dax_api_parse_pipeline(const char* pipeline, size_t pipeline_length,
                                   ApiStatus* status) {
    return library_text("dax_api_parse_pipeline", status, [&] {
        return pipeline_json(parse_pipeline(text_argument(pipeline, pipeline_length)));
    });
}

const char* dax_api_expand_pipeline(const char* pipeline, size_t pipeline_length,
                                    const char* entries, size_t entries_length, bool first,
                                    bool second, const char* extra, size_t extra_length,
                                    ApiStatus* status) {
    return library_text("dax_api_expand_pipeline", status, [&] {
        ExpandRequest request;
        // The request is filled from checked views of the caller's memory, so the texts must stay
        // unchanged until the call returns.
        request.entries = text_argument(entries, entries_length);
        request.entries_first = first;
        request.require_found = second;
        request.extra_path = text_argument(extra, extra_length);
        // The pipeline text is checked last, so a null entries or extra text with a length is
        // reported ahead of a null pipeline.
        return expanded_json(expand_pipeline(text_argument(pipeline, pipeline_length), request));
    });
}

bool dax_api_is_valid_version_format(const char* text, size_t text_length, ApiStatus* status) {
    return boolean_call("dax_api_is_valid_version_format", status,
                        [&] { return is_valid_version(text_argument(text, text_length)); });
}

}  // extern "C"
