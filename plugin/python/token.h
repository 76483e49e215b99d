// `python_token`: one token of the document under analysis.
#pragma once

#include <pybind11/pybind11.h>

#include "engine_api/kelvra_plugin.h"
#include "python_common/initialised_only.h"

namespace kel::python {

// A plain value: copying copies the handle. Owns nothing; the handle is valid while the
// engine keeps the document.
struct python_token {
    kelvra_annotation token = nullptr;
};

void define_token(pybind11::class_<python_token>& cls);

}  // namespace kel::python

KELVRA_INITIALISED_ONLY(kel::python::python_token)
