// Releasing the GIL around engine work, unless KELVRA_LOCK_GIL keeps it held.
#pragma once

#include <utility>

#include <pybind11/pybind11.h>

#include "globals.h"
#include "python_common/gil_at_exit.h"

namespace dax::pykelvra {

// Runs `work` with the GIL released (unless lock_gil) and takes it back whether `work`
// returns or throws. `work` touches no Python object.
template <class Work>
auto without_gil(Work&& work) -> decltype(work()) {
    if (lock_gil) return work();
    return kelvra_python::without_gil(std::forward<Work>(work));
}

}  // namespace dax::pykelvra
