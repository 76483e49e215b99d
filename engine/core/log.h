// The engine's log: messages go to every registered logger whose level they reach.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvra_sdk.h"

namespace kelvra_engine {

// A larger number is more severe.
enum LogLevel : uint16_t { log_debug = 10, log_info = 20, log_warning = 30, log_error = 40 };

void add_logger(uint16_t level, std::string name, dax_api_log_callback callback);

// True when some logger would receive a message of this level: lets callers skip
// building messages nobody reads.
bool log_enabled(uint16_t level) noexcept;

// Safe from any thread; a logger's callback runs on the logging thread.
void log(uint16_t level, std::string_view message) noexcept;

}  // namespace kelvra_engine
