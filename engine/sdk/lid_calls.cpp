// SDK entry points: language identification.
#include <memory>

#include "core/api_call.h"
#include "handles.h"
#include "kelvra_sdk.h"

using namespace kelvra_engine;

extern "C" {

// Creates language identifiers on top of an engine and runs them over texts. A text can be
// identified in one go, with the answer written to the caller's buffer, or split into sections.
// The sections become a registered object of their own, so the JSON call takes the section handle
// and not the identifier's.
void* dax_api_get_lid_engine(void* engine, const char* options, size_t options_length,
                             ApiStatus* status) {
    return handle_call("dax_api_get_lid_engine", status, [&] {
        // Parsed before the engine is looked up, so an error in the options is raised ahead of one
        // in the handle.
        OptionMap parsed = parse_options(options, options_length, "language identifier options");
        auto lid = std::make_shared<LidInstance>(engine_of(engine), std::move(parsed));
        return Registry::instance().add(ObjectKind::lid, std::move(lid));
    });
}

size_t dax_api_language_identification(void* lid, const char* text, size_t text_length,
                                       char* buffer, size_t capacity, ApiStatus* status) {
    return caller_buffer("dax_api_language_identification", buffer, capacity, status, [&] {
        return lid_of(lid)->identify(text_argument(text, text_length));
    });
}

void* dax_api_language_identification_section(void* lid, const char* text, size_t text_length,
                                              ApiStatus* status) {
    return handle_call("dax_api_language_identification_section", status, [&] {
        // A null text with a non-zero length is refused here, before the identifier is looked up
        // or any identification starts.
        const std::string_view checked = text_argument(text, text_length);
        auto sections = std::make_shared<SectionResult>(lid_of(lid)->sections(checked));
        return Registry::instance().add(ObjectKind::section, std::move(sections));
    });
}

const char* dax_api_language_identification_section_json(void* section, ApiStatus* status) {
    return library_text("dax_api_language_identification_section_json", status,
                        [&] { return section_of(section)->json(); });
}

}  // extern "C"
