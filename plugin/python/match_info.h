// `match_info`: a rule action's way to its sentence, rule match and capture.
#pragma once

#include <pybind11/pybind11.h>

#include "engine_api/kelvra_plugin.h"
#include "python_common/initialised_only.h"

namespace kel::python {

// A copy of the creating thread's match context, never changed.
struct python_object_match_context {
    kelvra::plugins::MatchContext context{};
};

void define_match_info(pybind11::class_<python_object_match_context>& cls);

}  // namespace kel::python

KELVRA_INITIALISED_ONLY(kel::python::python_object_match_context)
