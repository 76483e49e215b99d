// The Python plug-in `_kelvra_plugin`: found, loaded and initialised once per process.
#pragma once

#include "core/options.h"
#include "kelvra_plugin.h"

namespace kelvra_engine {

// The plug-in's object `plugin`, initialised. The first call loads it: an image already in
// the process (a Python host that imported it), else the file named by the engine option
// "plugin_path" or the environment variable KELVRA_PLUGIN_PATH, else the one installed beside
// the engine library. In a process without Python, libpython ("python_library",
// KELVRA_PYTHON_LIBRARY, else the one of the Python installation the engine is installed
// into, else libpython3.X.so.1.0 on the loader's path) is loaded first with its symbols
// global. `initialize` gets the first caller's engine options as a JSON object.
// Throws ApiError (runtime_failure) saying what is missing; a later call tries again.
kelvra::plugins::API& python_plugin(const OptionMap& options);

// False once the process has begun to exit after the plug-in was loaded: its static objects,
// `plugin` among them, are destroyed then, while threads may still be analysing (a Python
// host's daemon threads), which must not call it any more.
bool python_plugin_usable() noexcept;

}  // namespace kelvra_engine
