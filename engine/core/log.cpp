// The engine's log.
#include "log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvra_engine {
namespace {

struct Logger {
    uint16_t level;
    std::string name;
    dax_api_log_callback callback;
};

using Loggers = std::vector<Logger>;

// The list is replaced as a whole on registration, so that logging reads a snapshot without
// a lock held while callbacks run. Never destroyed: threads still analysing when the process
// exits (a Python host's daemon threads) log during static destruction.
struct Registrations {
    std::mutex mutex;
    std::shared_ptr<const Loggers> loggers = std::make_shared<Loggers>();
};

Registrations& registrations() {
    static Registrations& kept = *new Registrations;
    return kept;
}

std::atomic<uint32_t> lowest_level{UINT32_MAX};

std::shared_ptr<const Loggers> snapshot() {
    Registrations& kept = registrations();
    std::lock_guard lock(kept.mutex);
    return kept.loggers;
}

}  // namespace

void add_logger(uint16_t level, std::string name, dax_api_log_callback callback) {
    if (callback == nullptr) return;
    Registrations& kept = registrations();
    std::lock_guard lock(kept.mutex);
    auto next = std::make_shared<Loggers>(*kept.loggers);
    next->push_back({level, std::move(name), callback});
    kept.loggers = std::move(next);
    if (level < lowest_level.load()) lowest_level = level;
}

bool log_enabled(uint16_t level) noexcept { return level >= lowest_level.load(std::memory_order_relaxed); }

void log(uint16_t level, std::string_view message) noexcept {
    if (!log_enabled(level)) return;
    try {
        const std::string text(message);
        // Held for the whole walk: a registration meanwhile, on another thread or from a
        // callback, replaces the list but cannot free this one.
        const std::shared_ptr<const Loggers> current = snapshot();
        for (const Logger& logger : *current)
            if (level >= logger.level) logger.callback(level, text.c_str());
    } catch (...) {
        // Logging never fails the work that logs.
    }
}

}  // namespace kelvra_engine

extern "C" void dax_api_add_logger(uint16_t level, const char* name, dax_api_log_callback callback) {
    try {
        kelvra_engine::add_logger(level, name ? name : "", callback);
    } catch (...) {
        // The call has no status record; a registration that cannot be stored is dropped.
    }
}
