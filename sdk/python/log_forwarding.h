// The Python side of log forwarding: a Python callable as the engine's log callback.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "sdk/client/services.h"

namespace dax::pykelvra {

// The callback argument of add_logger: any callable, or None (accepted in the converting
// pass only) for a callback that forwards nothing.
struct log_callable {
    pybind11::object callable;
};

// Holds one reference to the callable for as long as the slot or a running forward holds
// the callback. Each call takes the GIL; a message that is not valid UTF-8 is decoded with
// replacement, and what the callable raises is reported as unraisable, never to the engine.
// A message logged while the callable runs on the same thread is dropped. Called with the GIL.
std::shared_ptr<const kelvra::engine::LogCallback> python_log_callback(const log_callable& callback);

}  // namespace dax::pykelvra

namespace pybind11::detail {

template <>
struct type_caster<dax::pykelvra::log_callable> {
    PYBIND11_TYPE_CASTER(dax::pykelvra::log_callable,
                         const_name("collections.abc.Callable[[int, str], None]"));

    bool load(handle source, bool convert) {
        if (source.is_none() ? !convert : !PyCallable_Check(source.ptr())) return false;
        value.callable = reinterpret_borrow<object>(source);
        return true;
    }

    static handle cast(const dax::pykelvra::log_callable& callback, return_value_policy, handle) {
        return callback.callable.inc_ref();
    }
};

}  // namespace pybind11::detail
