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

// Never destroyed: at the exit of a native host, threads still run Python code, which may
// unpickle objects over the default engine, after this library's static objects are gone
// and before the interpreter is finalised.
struct DefaultEngine {
    std::mutex mutex;
    std::shared_ptr<kelvra::engine::Engine> engine;
    // Python is the host of the engine's plug-in.
    const kelvra::common::Options options = {{"language", "auto"}, {"rarediroda", "true"}};
};

DefaultEngine& default_engine_slot() {
    static DefaultEngine& slot = *new DefaultEngine;
    return slot;
}

}  // namespace

const bool lock_gil = read_lock_gil();

std::shared_ptr<kelvra::engine::Engine> default_engine() {
    DefaultEngine& slot = default_engine_slot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.engine) return slot.engine;
    }
    // Built without the mutex: building may log, and a Python logger may let another thread
    // run, which could then wait on the mutex while holding the GIL. Of two engines built at
    // once, the first published is kept and the other is dropped.
    auto built = std::make_shared<kelvra::engine::Engine>(slot.options);
    std::lock_guard lock(slot.mutex);
    if (!slot.engine) slot.engine = std::move(built);
    return slot.engine;
}

void release_default_engine() {
    DefaultEngine& slot = default_engine_slot();
    std::shared_ptr<kelvra::engine::Engine> released;
    std::lock_guard lock(slot.mutex);
    released.swap(slot.engine);
}

}  // namespace dax::pykelvra
