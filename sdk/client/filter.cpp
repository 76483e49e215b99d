// The client's owner of one filter.
#include "filter.h"

#include "kelvra_sdk.h"
#include "options.h"
#include "transfer.h"

namespace kelvra::filter {
namespace {

// Turns a filter text into an engine-side filter and runs it over results. Both constructors come
// through here, so the status is checked before the base class adopts the handle.
void* create_filter(const std::string& text) {
    ApiStatus status = common::fresh_status();
    void* handle = dax_api_create_filter(text.data(), text.size(), &status);
    common::check_status(status);
    return handle;
}

}  // namespace

// An empty set joins to "", which is still passed to the library as a text of length 0.
Filter::Filter(const std::set<std::string>& concepts)
    : Object(create_filter(common::join_with_commas(concepts))) {}

Filter::Filter(const std::string& text) : Object(create_filter(text)) {}

// The by-value parameter holds its own reference, which unwinding gives back if the check throws.
analyzer::Results Filter::process(analyzer::Results results) {
    ApiStatus status = common::fresh_status();
    dax_api_filter_process(handle, results.handle, &status);
    common::check_status(status);
    return results;
}

std::string Filter::info() const {
    return common::take_library_buffer([&](size_t* length, ApiStatus* status) {
        return dax_api_filter_info(handle, length, status);
    });
}

}  // namespace kelvra::filter
