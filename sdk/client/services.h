// Engine-wide services that need no engine object, and the route of the engine's log
// messages to one replaceable callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "options.h"

namespace kelvra::engine {

// The entries are comma-separated; the library receives them joined with ";". A JSON
// failure becomes dax::pykelvra::exception_json_t.
std::string pipeline_expand(const std::string& pipeline, const std::string& entries, bool first,
                            bool second, const std::string& extra);
// A JSON failure becomes dax::pykelvra::exception_json_t.
std::string pipeline_parse(const std::string& pipeline);
bool is_valid_version_format(const std::string& text);
// A JSON array of the concept names of the comma-separated domains, in order, duplicates
// kept; any failure becomes dax::pykelvra::exception_t.
std::string get_domain_info(const std::string& names);
// `text` is not used: the library compiles from the options alone. Any failure becomes
// dax::pykelvra::exception_t.
std::string compile_domain(const std::string& text, common::Options options);

// What log messages are forwarded to: (level, message). Empty forwards nothing.
using LogCallback = std::function<void(int, const std::string&)>;

// Puts `callback` in the slot, then registers log_trampoline with the library under the
// level and name. The callback that was in the slot is dropped after the slot's lock is let
// go, so its destruction may run code that calls back here.
void add_logger(uint16_t level, const std::string& name, std::shared_ptr<const LogCallback> callback);
// Empties the slot; the library is not told, and the trampoline then forwards nothing.
void unset_logger();
// Registered with the library: forwards to what the slot holds at the moment of the call,
// through a reference of its own, so a replacement meanwhile never destroys it mid-call.
void log_trampoline(uint16_t level, const char* message);

}  // namespace kelvra::engine
