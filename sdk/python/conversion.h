// Option dictionaries to option maps and back.
#pragma once

#include <pybind11/pybind11.h>

#include "sdk/client/options.h"

namespace dax::pykelvra {

// Every key and value becomes its str(), as UTF-8; of two keys with the same text the
// first in iteration order stays.
kelvra::common::Options options_from_dict(const pybind11::dict& options);

// A new dict of str in key order; invalid UTF-8 raises UnicodeDecodeError.
pybind11::dict options_to_dict(const kelvra::common::Options& options);

}  // namespace dax::pykelvra
