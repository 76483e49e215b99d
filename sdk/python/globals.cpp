// Load-time globals and the default engine.
#include "globals.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dax::pykelvra {
namespace {

bool read_lock_gil() {
    const char* value = std::getenv("KELVRA_LOCK_GIL");
    return value != nullptr && (std::strcmp(value, "true") == 0 || std::strcmp(value, "True") == 0);
}

std::mutex default_engine_mutex;
std::shared_ptr<kelvra::engine::Engine> default_engine_slot;

}  // namespace

const bool lock_gil = read_lock_gil();

const kelvra::common::Options default_options = {{"language", "auto"}, {"rarediroda", "true"}};

std::shared_ptr<kelvra::engine::Engine> default_engine() {
    {
        std::lock_guard lock(default_engine_mutex);
        if (default_engine_slot) return default_engine_slot;
    }
    // Built without the mutex: building may log, and a Python logger may let another thread
    // run, which could then wait on the mutex while holding the GIL. Of two engines built at
    // once, the first published is kept and the other is dropped.
    auto built = std::make_shared<kelvra::engine::Engine>(default_options);
    std::lock_guard lock(default_engine_mutex);
    if (!default_engine_slot) default_engine_slot = std::move(built);
    return default_engine_slot;
}

void release_default_engine() {
    std::shared_ptr<kelvra::engine::Engine> released;
    std::lock_guard lock(default_engine_mutex);
    released.swap(default_engine_slot);
}

}  // namespace dax::pykelvra
