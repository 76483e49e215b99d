// The module `_kelvra_plugin`: the Python side of the plug-in image.
//
// pybind11's entry already checks the interpreter's version and turns a binding-layer error
// of the body into ImportError "initialization failed" (with the error as its cause) and any
// other std::exception into ImportError with its message. What it lets through, an exception
// of no std type, is given a message here; Python's ending of a thread passes untouched.
#include <cxxabi.h>

#include <stdexcept>

#include <pybind11/pybind11.h>

#include "attributes.h"
#include "python_common/gil_at_exit.h"
#include "match_info.h"
#include "range.h"
#include "token.h"

namespace py = pybind11;

namespace {

template <class Body>
KELVRA_CATCHES_FORCED_UNWIND void define_module(Body&& body) {
    try {
        body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::exception&) {
        throw;
    } catch (...) {
        throw std::runtime_error("initialization failed: a native exception without a message");
    }
}

constexpr const char* range_doc = "\nA annotation range marks the begin and end of a annotation collection.";
constexpr const char* match_info_doc =
    "\nIs all the data related to the match of the triggered function.\nThis object contains the capture, rule and "
    "the sentence where the match was located.\n\nEXAMPLE\n match = kelvra_plugin.match_info()\n capture_group = "
    "match.capture()";

void define_classes(py::module_& module) {
    using namespace kel::python;
    // All five classes exist before any member is bound, so that every signature names
    // them (annotation_range.attributes returns an Attributes).
    py::class_<python_token> token(module, "python_token");
    py::class_<python_object_range> range(module, "annotation_range", range_doc);
    py::class_<python_object_match_context> match(module, "match_info", match_info_doc);
    py::class_<python_object_attributes> attributes(module, "Attributes");
    py::class_<AttributesPair> pair(module, "attributes_vp");

    define_token(token);
    define_range_reading(range);
    define_range_search(range);
    define_range_changes(range);
    define_match_info(match);
    define_attributes(attributes);
    define_attributes_pair(pair);
}

}  // namespace

PYBIND11_MODULE(_kelvra_plugin, module, py::multiple_interpreters::not_supported()) {
    define_module([&] { define_classes(module); });
}
