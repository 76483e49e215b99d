// SDK entry points: loading domains into an engine, processing results with them, and
// compiling rule files into domains.
#include "core/api_call.h"
#include "handles.h"
#include "kelvra_sdk.h"
#include "model/domain_instance.h"
#include "rules/domain_compiler.h"

using namespace kelvra_engine;

namespace {

// Turns C calls that carry opaque handles into calls on domain objects, which the registry finds
// by handle and kind. Loading resolves the engine first, then builds a domain from that engine,
// the data loaded for the name and the parsed options, and returns a new handle for the process,
// info and filename calls. Compiling takes options alone and no handle.
std::shared_ptr<DomainInstance> domain_of(void* handle) {
    return Registry::instance().get<DomainInstance>(handle, ObjectKind::domain);
}

}  // namespace

extern "C" {

void* dax_api_load_domain(void* engine, const char* name, const char* options, size_t options_length,
                          ApiStatus* status) {
    return handle_call("dax_api_load_domain", status, [&] {
        auto owner = engine_of(engine);
        const std::string_view domain_name = text_argument(name, "domain name");
        OptionMap domain_options = parse_options(options, options_length, "domain options");
        // The local owner keeps the engine alive while load_domain works on the plain reference to
        // it.
        auto domain = std::make_shared<DomainInstance>(owner, load_domain(*owner, domain_name),
                                                       std::move(domain_options));
        return Registry::instance().add(ObjectKind::domain, std::move(domain));
    });
}

void dax_api_domain_process(void* domain, void* result, ApiStatus* status) {
    // Both looked-up shared pointers last until the end of the statement, so domain and result
    // stay alive while process runs, even if another thread drops their handles.
    void_call("dax_api_domain_process", status, [&] { domain_of(domain)->process(*result_of(result)); });
}

const char* dax_api_domain_info(void* domain, ApiStatus* status) {
    return library_text("dax_api_domain_info", status, [&] { return domain_of(domain)->info(); });
}

bool dax_api_domain_filename(void* domain, char* buffer, size_t* size, ApiStatus* status) {
    return fit_buffer("dax_api_domain_filename", buffer, size, status,
                      [&] { return domain_of(domain)->filename(); });
}

const char* dax_api_compile_domain(const char* options, size_t options_length, ApiStatus* status) {
    return library_text("dax_api_compile_domain", status, [&] {
        return rules::compile_domain(parse_options(options, options_length, "compile options"));
    });
}

}  // extern "C"
