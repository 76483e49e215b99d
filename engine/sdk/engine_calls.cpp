// SDK entry points: engines.
#include <memory>

#include "core/api_call.h"
#include "core/log.h"
#include "handles.h"
#include "kelvra_sdk.h"

using namespace kelvra_engine;

extern "C" {

// Creates engines from an options text and serves later calls on them through the handle returned
// here. Each of those calls looks the engine up again and forwards to one of its methods. A
// property is written into a buffer whose capacity the caller states, while info and languages
// come back as a pointer with a separate length. The purge and release calls pass on the engine's
// own yes or no.
void* dax_api_get_engine(const char* options, size_t options_length, ApiStatus* status) {
    return handle_call("dax_api_get_engine", status, [&] {
        auto engine = std::make_shared<EngineInstance>(
            parse_options(options, options_length, "engine options"));
        // Has to come before the move below, which leaves the local pointer empty.
        log(log_debug, "engine created, language " + engine->language());
        return Registry::instance().add(ObjectKind::engine, std::move(engine));
    });
}

size_t dax_api_engine_property(void* engine, const char* key, size_t key_length, char* buffer,
                               size_t capacity, ApiStatus* status) {
    return caller_buffer("dax_api_engine_property", buffer, capacity, status, [&] {
        // The key is checked as pointer plus length: null with length 0 is the empty key, null
        // with any other length is refused.
        return engine_of(engine)->property(text_argument(key, key_length));
    });
}

const char* dax_api_engine_info(void* engine, size_t* length, ApiStatus* status) {
    return library_buffer("dax_api_engine_info", length, status,
                          [&] { return engine_of(engine)->info(); });
}

const char* dax_api_engine_languages(void* engine, size_t* length, ApiStatus* status) {
    return library_buffer("dax_api_engine_languages", length, status,
                          [&] { return engine_of(engine)->languages(); });
}

bool dax_api_engine_purge_domains(void* engine, const char* what, size_t what_length,
                                  ApiStatus* status) {
    return boolean_call("dax_api_engine_purge_domains", status, [&] {
        return engine_of(engine)->purge_domains(text_argument(what, what_length));
    });
}

bool dax_api_engine_release_domain(void* engine, const char* name, size_t name_length,
                                   ApiStatus* status) {
    return boolean_call("dax_api_engine_release_domain", status, [&] {
        return engine_of(engine)->release_domain(text_argument(name, name_length));
    });
}

}  // extern "C"
