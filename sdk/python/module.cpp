// The module `_kelvra_sdk`: its members, defined in a fixed order.
#include <pybind11/pybind11.h>

#include "bindings.h"
#include "exceptions.h"
#include "globals.h"

namespace py = pybind11;
using namespace dax::pykelvra;

PYBIND11_MODULE(_kelvra_sdk, module, py::multiple_interpreters::not_supported()) {
    // The capsule sits in the module's namespace with this lambda as its destructor, so
    // release_default_engine runs when the module lets go of it.
    module.add_object("_cleanup", py::capsule([] { release_default_engine(); }));

    bind_functions(module);

    // pybind11 tries the translator registered last first, so exception_json_t is matched before
    // exception_t.
    py::register_exception<exception_t>(module, "DaxException", PyExc_Exception);
    py::register_exception<exception_json_t>(module, "DaxJsonException", PyExc_Exception);

    bind_engine(module);
    bind_lid(module);
    bind_results(module);
    bind_domain(module);
    bind_analyzer(module);
    bind_filter(module);
}
