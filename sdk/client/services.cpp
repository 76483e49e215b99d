// Engine-wide services and the log slot.
#include "services.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "handle.h"
#include "kelvra_sdk.h"
#include "sdk/python/exceptions.h"
#include "transfer.h"

namespace kelvra::engine {
namespace {

template <class Call>
std::string with_json_failures_as_module_exceptions(Call&& call) {
    try {
        return call();
    } catch (const common::JsonException& e) {
        throw dax::pykelvra::exception_json_t(e.what());
    }
}

std::string joined_with_semicolons(const std::string& entries) {
    std::string joined;
    for (const std::string& entry : common::split_on_commas(entries)) {
        if (!joined.empty()) joined += ';';
        joined += entry;
    }
    return joined;
}

// The slot is only ever swapped whole under its lock, which is never held while a callback
// runs or is destroyed: those may wait for the interpreter lock. Never destroyed: at exit,
// the engine may still log from a thread that goes on running Python (a native host
// finalises its interpreter after this library's static objects are gone).
struct LogSlot {
    std::mutex mutex;
    std::shared_ptr<const LogCallback> callback;
};

LogSlot& log_slot() {
    static LogSlot& slot = *new LogSlot;
    return slot;
}

std::shared_ptr<const LogCallback> exchange_log_slot(std::shared_ptr<const LogCallback> next) {
    LogSlot& slot = log_slot();
    std::lock_guard lock(slot.mutex);
    slot.callback.swap(next);
    return next;
}

std::shared_ptr<const LogCallback> current_log_callback() {
    LogSlot& slot = log_slot();
    std::lock_guard lock(slot.mutex);
    return slot.callback;
}

}  // namespace

std::string pipeline_expand(const std::string& pipeline, const std::string& entries, bool first,
                            bool second, const std::string& extra) {
    const std::string joined = joined_with_semicolons(entries);
    return with_json_failures_as_module_exceptions([&] {
        return common::take_library_text([&](ApiStatus* status) {
            return dax_api_expand_pipeline(pipeline.data(), pipeline.size(), joined.data(),
                                           joined.size(), first, second, extra.data(),
                                           extra.size(), status);
        });
    });
}

std::string pipeline_parse(const std::string& pipeline) {
    return with_json_failures_as_module_exceptions([&] {
        return common::take_library_text([&](ApiStatus* status) {
            return dax_api_parse_pipeline(pipeline.data(), pipeline.size(), status);
        });
    });
}

bool is_valid_version_format(const std::string& text) {
    ApiStatus status = common::fresh_status();
    const bool valid = dax_api_is_valid_version_format(text.data(), text.size(), &status);
    common::check_status(status);
    return valid;
}

std::string get_domain_info(const std::string& names) {
    std::vector<std::string> concepts;
    try {
        for (const std::string& name : common::split_on_commas(names))
            for (std::string& concept_name : common::get_domain_concepts(name))
                concepts.push_back(std::move(concept_name));
    } catch (const std::exception& e) {
        throw dax::pykelvra::exception_t(e.what());
    }
    if (concepts.empty()) return "[]";
    std::string json = "[";
    for (const std::string& concept_name : concepts) {
        if (concept_name.empty()) continue;
        if (json.size() > 1) json += ',';
        // Escaped, so that a quote or backslash in a name keeps the array valid JSON.
        try {
            json += nlohmann::json(concept_name).dump();
        } catch (const std::exception& e) {
            throw dax::pykelvra::exception_t(e.what());
        }
    }
    return json + "]";
}

std::string compile_domain(const std::string&, common::Options options) {
    try {
        const std::string json = common::options_to_json(options);
        return common::take_library_text([&](ApiStatus* status) {
            return dax_api_compile_domain(json.data(), json.size(), status);
        });
    } catch (const std::exception& e) {
        throw dax::pykelvra::exception_t(e.what());
    }
}

void add_logger(uint16_t level, const std::string& name, std::shared_ptr<const LogCallback> callback) {
    std::shared_ptr<const LogCallback> replaced = exchange_log_slot(std::move(callback));
    dax_api_add_logger(level, name.c_str(), &log_trampoline);
    replaced.reset();  // may run a Python __del__ that calls add_logger again: no lock is held
}

void unset_logger() { exchange_log_slot(nullptr).reset(); }

void log_trampoline(uint16_t level, const char* message) {
    const std::shared_ptr<const LogCallback> callback = current_log_callback();
    if (!callback || !*callback) return;
    (*callback)(level, message == nullptr ? std::string() : std::string(message));
}

}  // namespace kelvra::engine
