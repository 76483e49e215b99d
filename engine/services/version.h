// Version texts: MAJOR.MINOR.PATCH with an optional pre-release, as releases are named.
#pragma once

#include <string_view>

namespace kelvra_engine {

// True for "1.0.0", "0.12.3-rc.1", "2.0.0-alpha-2.x.7": three numbers separated by dots,
// then optionally '-' and dot-separated identifiers of [0-9A-Za-z-]. Numbers, and
// pre-release identifiers made only of digits, have no leading zeros ("0" is one).
// Build metadata ("+...") and blanks anywhere are not part of the form.
bool is_valid_version(std::string_view text);

}  // namespace kelvra_engine
