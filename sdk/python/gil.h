// Releasing the GIL around engine work, unless KELVRA_LOCK_GIL keeps it held.
#pragma once

#include <optional>

#include <pybind11/pybind11.h>

#include "globals.h"

namespace dax::pykelvra {

// While it lives, other Python threads run; the code under it touches no Python object.
class engine_work_without_gil {
public:
    engine_work_without_gil() {
        if (!lock_gil) release_.emplace();
    }
    // Takes the GIL back early, before the scope ends.
    void reacquire() { release_.reset(); }

private:
    std::optional<pybind11::gil_scoped_release> release_;
};

}  // namespace dax::pykelvra
