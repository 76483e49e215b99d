// What the module sets up when its library loads: the GIL policy, the default options
// and the process-wide default engine.
#pragma once

#include <memory>

#include "sdk/client/engine.h"
#include "sdk/client/options.h"

namespace dax::pykelvra {

// True when KELVRA_LOCK_GIL was "true" or "True" at load: no binding then releases the GIL.
extern const bool lock_gil;

// The engine that unpickled objects are rebuilt over, built on first use. Call with the
// GIL held. A failed build leaves the slot empty, so the next call tries again.
std::shared_ptr<kelvra::engine::Engine> default_engine();

// Drops the process-wide reference; objects built over the engine keep their own.
void release_default_engine();

}  // namespace dax::pykelvra
