// SDK entry points: filters.
#include <memory>

#include "core/api_call.h"
#include "core/log.h"
#include "handles.h"
#include "kelvra_sdk.h"

using namespace kelvra_engine;

extern "C" {

// Creates filters from a text of concepts and applies them to analysis results, both named by
// handle. The handle made here is what the process and info calls take, and processing changes the
// result in place.
void* dax_api_create_filter(const char* concepts, size_t concepts_length, ApiStatus* status) {
    return handle_call("dax_api_create_filter", status, [&] {
        auto filter = std::make_shared<FilterInstance>(text_argument(concepts, concepts_length));
        // Read now because the move into the registry on the next line empties the pointer, and
        // the log message still needs the count.
        const size_t size = filter->size();
        void* handle = Registry::instance().add(ObjectKind::filter, std::move(filter));
        if (log_enabled(log_debug))
            log(log_debug, "filter " + handle_text(handle) + " created with " +
                               std::to_string(size) + " concept(s)");
        return handle;
    });
}

void dax_api_filter_process(void* filter, void* result, ApiStatus* status) {
    void_call("dax_api_filter_process", status, [&] {
        // Both objects are held in locals for the whole call, since target is used again for its
        // id after the filtering is done.
        const auto instance = filter_of(filter);
        const auto target = result_of(result);
        const size_t removed = instance->process(*target);
        if (log_enabled(log_debug))
            log(log_debug, "filter " + handle_text(filter) + " took " + std::to_string(removed) +
                               " concept(s) out of result " + target->id());
    });
}

const char* dax_api_filter_info(void* filter, size_t* length, ApiStatus* status) {
    return library_buffer("dax_api_filter_info", length, status, [&] {
        // A copy: another thread may release the filter as soon as the call is over.
        return std::string(filter_of(filter)->info());
    });
}

}  // extern "C"
