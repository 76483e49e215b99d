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

std::mutex loggers_mutex;
// Replaced as a whole on registration, so that logging reads a snapshot without a lock held
// while callbacks run.
std::shared_ptr<const Loggers> loggers = std::make_shared<Loggers>();
std::atomic<uint32_t> lowest_level{UINT32_MAX};

std::shared_ptr<const Loggers> snapshot() {
    std::lock_guard lock(loggers_mutex);
    return loggers;
}

}  // namespace

void add_logger(uint16_t level, std::string name, dax_api_log_callback callback) {
    if (callback == nullptr) return;
    std::lock_guard lock(loggers_mutex);
    auto next = std::make_shared<Loggers>(*loggers);
    next->push_back({level, std::move(name), callback});
    loggers = std::move(next);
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
