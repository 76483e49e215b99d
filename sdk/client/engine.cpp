// The client's owner of one engine instance.
#include "engine.h"

#include <cstring>

#include "kelvra_sdk.h"
#include "transfer.h"

namespace kelvra::engine {
namespace {

// The status is examined before the handle is adopted: a failed creation adopts nothing.
void* create_engine(const common::Options& options) {
    // Options that cannot be serialised throw here, before the library is called, so there is no
    // engine handle to give back.
    const std::string json = common::options_to_json(options);
    ApiStatus status = common::fresh_status();
    void* handle = dax_api_get_engine(json.data(), json.size(), &status);
    common::check_status(status);
    return handle;
}

}  // namespace

// The base is built first and reads the options by reference. The move into options_ comes
// afterwards and cannot empty what create_engine serialises.
Engine::Engine(common::Options options)
    : Object(create_engine(options)), options_(std::move(options)) {}

std::string Engine::property(const std::string& key) const {
    // Bounding the scan by key.size() cuts the key at an embedded NUL: the three bytes "a", NUL,
    // "b" give length 1, and a key without one keeps its full size.
    const size_t key_length = strnlen(key.c_str(), key.size());
    return common::take_caller_buffer(
        common::property_capacity, [&](char* buffer, size_t capacity, ApiStatus* status) {
            return dax_api_engine_property(handle, key.data(), key_length, buffer, capacity, status);
        });
}

bool Engine::purge(const nlohmann::json& what) const {
    // The string "law" is sent as law, without quotes, whereas the array ["law"] is sent as its
    // JSON text, brackets and quotes included.
    const std::string text = what.is_string() ? what.get<std::string>() : what.dump();
    ApiStatus status = common::fresh_status();
    const bool purged = dax_api_engine_purge_domains(handle, text.data(), text.size(), &status);
    // A status code from 1 to 5 throws, so a returned false is the library's own answer and not a
    // reported failure.
    common::check_status(status);
    return purged;
}

std::string Engine::info() const {
    return common::take_library_buffer([&](size_t* length, ApiStatus* status) {
        return dax_api_engine_info(handle, length, status);
    });
}

std::string Engine::languages() const {
    return common::take_library_buffer([&](size_t* length, ApiStatus* status) {
        return dax_api_engine_languages(handle, length, status);
    });
}

bool Engine::release_domain(const std::string& name) const {
    ApiStatus status = common::fresh_status();
    const bool released = dax_api_engine_release_domain(handle, name.data(), name.size(), &status);
    common::check_status(status);
    return released;
}

}  // namespace kelvra::engine
