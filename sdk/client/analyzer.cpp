// The client's owner of one analyzer.
#include "analyzer.h"

#include "kelvra_sdk.h"
#include "transfer.h"

namespace kelvra::analyzer {
namespace {

// A failed creation adopts nothing and copies no engine: the status is checked first.
void* create_analyzer(const engine::Engine& engine, const common::Options& options) {
    const std::string json = common::options_to_json(options);
    ApiStatus status = common::fresh_status();
    void* handle = dax_api_get_analyzer(engine.handle, json.data(), json.size(), &status);
    common::check_status(status);
    return handle;
}

}  // namespace

Analyzer::Analyzer(const engine::Engine& engine, common::Options options)
    : Object(create_analyzer(engine, options)), engine_(engine), options_(std::move(options)) {}

Results Analyzer::process(Results results) {
    ApiStatus status = common::fresh_status();
    dax_api_analyze_result(handle, results.handle, &status);
    common::check_status(status);
    return results;
}

Results Analyzer::process_results(const std::string& text, common::Options options) {
    const std::string json = common::options_to_json(options);
    ApiStatus analysis = common::fresh_status();
    // The returned handle is adopted, and the analyzer and engine referenced, before the
    // analysis status is looked at: a failure then gives all three back as it unwinds.
    Results results(dax_api_analyze_document(handle, text.data(), text.size(), json.data(),
                                             json.size(), &analysis),
                    *this, engine_);
    common::check_status(analysis);
    return results;
}

std::string Analyzer::filename() const {
    return common::take_fit_buffer("analyzer filename to big.",
                                   [&](char* buffer, size_t* size, ApiStatus* status) {
                                       return dax_api_analyze_filename(handle, buffer, size, status);
                                   });
}

}  // namespace kelvra::analyzer
