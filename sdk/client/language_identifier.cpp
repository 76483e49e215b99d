// The client's owner of a language identifier.
#include "language_identifier.h"

#include "kelvra_sdk.h"
#include "transfer.h"

namespace kelvra::language_identifier {
namespace {

void* create_identifier(const engine::Engine& engine, const common::Options& options) {
    const std::string json = common::options_to_json(options);
    ApiStatus status = common::fresh_status();
    void* handle = dax_api_get_lid_engine(engine.handle, json.data(), json.size(), &status);
    common::check_status(status);
    return handle;
}

}  // namespace

LanguageIdentifier::LanguageIdentifier(const engine::Engine& engine, common::Options options)
    : Object(create_identifier(engine, options)), engine_(engine), options_(std::move(options)) {}

LanguageIdentifier::LanguageIdentifier(const LanguageIdentifier& other)
    : Object(other), engine_(common::Options{}) {}

std::string LanguageIdentifier::language_identification(const std::string& text) const {
    return common::take_caller_buffer(
        common::language_capacity, [&](char* buffer, size_t capacity, ApiStatus* status) {
            return dax_api_language_identification(handle, text.data(), text.size(), buffer,
                                                   capacity, status);
        });
}

std::string LanguageIdentifier::language_identification_section(const std::string& text) const {
    ApiStatus status = common::fresh_status();
    // Adopted before the section call's status is looked at, so a failure gives it back.
    const LanguageIdentifierResults section(
        dax_api_language_identification_section(handle, text.data(), text.size(), &status));
    common::check_status(status);
    // The same record, not reset: the library adds to it only on failure.
    const char* json = dax_api_language_identification_section_json(section.handle, &status);
    common::check_status(status);
    return json == nullptr ? std::string() : std::string(json);
}

}  // namespace kelvra::language_identifier
