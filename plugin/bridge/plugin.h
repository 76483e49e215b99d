// The object through which the engine drives the plug-in: `plugin`, holding the only `Plugin`.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine_api/kelvra_plugin.h"
#include "facade.h"

namespace kel::python {

class Plugin : public kelvra::plugins::API {
public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool initialize(const char* configuration) noexcept override;
    char* call_with_new_user_data(const char* module_name, const char* function_name,
                                  const kelvra::plugins::PluginArguments& arguments,
                                  ApiStatus* status) noexcept override;
    char* call_and_release_user_data(const char* module_name, const char* function_name,
                                     const kelvra::plugins::PluginArguments& arguments,
                                     ApiStatus* status) noexcept override;
    char* call(const char* module_name, const char* function_name,
               const kelvra::plugins::PluginArguments& arguments, ApiStatus* status) noexcept override;
    char* call_with_user_data(const char* module_name, const char* function_name,
                              const kelvra::plugins::PluginArguments& arguments,
                              ApiStatus* status) noexcept override;
    void release_user_data() noexcept override;
    void free_result(char* text) noexcept override;
    void clear_modules() noexcept override;
    void set_match_context(const kelvra::plugins::MatchContext& context) noexcept override;
    void set_user_data(const char* key, const char* value) noexcept override;

    // Module name to its facade; a null facade records a failed import. Touched only with
    // the lock held. The transparent order finds a name without copying it.
    std::map<std::string, std::shared_ptr<Facade>, std::less<>> modules;

private:
    // The shared body of `call` and `call_with_user_data`, once the interpreter, the thread
    // state and the user data are there: takes the lock and dispatches. `user_data`, when
    // not null, is the dictionary passed before the engine's arguments.
    char* locked_call(const char* module_name, const char* function_name, PyObject* user_data,
                      const kelvra::plugins::PluginArguments& arguments, ApiStatus* status);
    char* dispatch(const char* module_name, const char* function_name, PyObject* user_data,
                   const kelvra::plugins::PluginArguments& arguments, ApiStatus* status);
};

// Holds the one `Plugin` without ever destroying it. An engine thread that passed the
// engine's exit check may still be calling it while the process exits; a destroyed object
// would send that call to a pure virtual function. Its module references go with the
// interpreter it started (release_python_state), or with the process in a Python host.
union PluginHolder {
    Plugin object;
    PluginHolder() : object() {}
    ~PluginHolder() {}
};

}  // namespace kel::python

extern "C" {
// The engine reads the object at this symbol's address: the holder's one member.
__attribute__((visibility("default"))) extern kel::python::PluginHolder plugin;
}
