// The client's owner of one loaded domain.
#include "domain.h"

#include "kelvra_sdk.h"
#include "transfer.h"

namespace kelvra::domain {
namespace {

// A failed load adopts nothing and copies no engine: the status is checked first.
void* load_domain(const engine::Engine& engine, const std::string& name, const common::Options& options) {
    const std::string json = common::options_to_json(options);
    ApiStatus status = common::fresh_status();
    // The name travels as a NUL-terminated string with no length, while the JSON carries its size
    // explicitly.
    void* handle = dax_api_load_domain(engine.handle, name.c_str(), json.data(), json.size(), &status);
    common::check_status(status);
    return handle;
}

}  // namespace

// The base class is initialised before any member, so load_domain serialises the options while
// they are still intact, and only then are they moved into options_. Writing "name" in the body,
// after the load, keeps it out of the JSON that was sent.
Domain::Domain(const engine::Engine& engine, const std::string& name, common::Options options)
    : Object(load_domain(engine, name, options)), options_(std::move(options)), engine_(engine) {
    options_["name"] = name;
}

// Taking the result by value gives this call its own reference: a throwing status check releases
// it on unwinding, and success moves it out to the caller.
analyzer::Results Domain::process(analyzer::Results results) {
    ApiStatus status = common::fresh_status();
    dax_api_domain_process(handle, results.handle, &status);
    common::check_status(status);
    return results;
}

const char* Domain::info() const {
    if (handle == nullptr) return nullptr;
    ApiStatus status = common::fresh_status();
    const char* text = dax_api_domain_info(handle, &status);
    common::check_status(status);
    return text;
}

std::string Domain::filename() const {
    return common::take_fit_buffer("domain filename to big.",
                                   [&](char* buffer, size_t* size, ApiStatus* status) {
                                       return dax_api_domain_filename(handle, buffer, size, status);
                                   });
}

}  // namespace kelvra::domain
