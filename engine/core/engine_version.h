// The engine's version, which engines report and every result's metadata carries.
#pragma once

#include <string_view>

namespace kelvra_engine {

inline constexpr std::string_view engine_version = "1.0.0";

}  // namespace kelvra_engine
