// Writing a status record: the one place where a failure becomes code and message.
#pragma once

#include <string_view>

#include "api_status.h"

namespace kelvra_engine {

// Sets code and message; the message is cut to fit on a character boundary and any
// byte that is not valid UTF-8 is written as \xNN, so a reader can always decode it.
void write_status(ApiStatus* status, int32_t code, std::string_view message) noexcept;

}  // namespace kelvra_engine
