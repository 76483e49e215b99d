// SDK entry points: analyzers.
#include "core/api_call.h"
#include "handles.h"
#include "kelvra_sdk.h"

using namespace kelvra_engine;

extern "C" {

// Creates analyzers, runs them over new text or an existing result, and reports an analyzer's file
// name. New analyzers and results go into the Registry, whose return value is the caller's handle;
// later calls pass that handle back and resolve it with analyzer_of or result_of. The work runs in
// a lambda inside a wrapper that also receives the call's name and status.
void* dax_api_get_analyzer(void* engine, const char* options, size_t options_length,
                           ApiStatus* status) {
    return handle_call("dax_api_get_analyzer", status, [&] {
        auto analyzer = std::make_shared<AnalyzerInstance>(
            engine_of(engine), parse_options(options, options_length, "analyzer options"));
        return Registry::instance().add(ObjectKind::analyzer, std::move(analyzer));
    });
}

void* dax_api_analyze_document(void* analyzer, const char* text, size_t text_length,
                               const char* options, size_t options_length, ApiStatus* status) {
    return handle_call("dax_api_analyze_document", status, [&] {
        auto instance = analyzer_of(analyzer);
        const OptionMap call_options = parse_options(options, options_length, "analysis options");
        // The text is copied into a string of its own, so the analysis does not read the caller's
        // buffer.
        auto result = instance->analyze(std::string(text_argument(text, text_length)), call_options);
        return Registry::instance().add(ObjectKind::result, std::move(result));
    });
}

void dax_api_analyze_result(void* analyzer, void* result, ApiStatus* status) {
    void_call("dax_api_analyze_result", status,
              [&] { analyzer_of(analyzer)->reanalyze(*result_of(result)); });
}

bool dax_api_analyze_filename(void* analyzer, char* buffer, size_t* size, ApiStatus* status) {
    return fit_buffer("dax_api_analyze_filename", buffer, size, status,
                      [&] { return analyzer_of(analyzer)->filename(); });
}

}  // extern "C"
