// The kelvra package's note of a rule function's exception.
#include "action_errors.h"

#include <cstring>
#include <iterator>

#include "engine_api/kelvra_action_origin.h"
#include "python_ref.h"

namespace kel::python {
namespace {

// Bytes that are not valid UTF-8 become U+FFFD, so an oddly encoded file name still gives a str;
// `utf8` must not be null, as strlen reads it.
PyObject* text(const char* utf8) {
    return PyUnicode_DecodeUTF8(utf8, static_cast<Py_ssize_t>(std::strlen(utf8)), "replace");
}

// A new reference to the package's note function, or null with no error pending.
PyObject* note_function() {
    PyObject* const modules = PySys_GetObject("modules");  // borrowed
    PyObject* found = nullptr;
    // 0 (no such entry) and -1 (an error) both end here, so the clear matters only for the second.
    if (modules == nullptr || PyMapping_GetOptionalItemString(modules, "kelvra._action_errors", &found) <= 0) {
        PyErr_Clear();
        return nullptr;
    }
    python_ref module(found);
    PyObject* note = nullptr;
    // None in sys.modules is Python's mark for a module whose import is blocked.
    if (module.get() == Py_None || PyObject_GetOptionalAttrString(module.get(), "note", &note) <= 0) {
        PyErr_Clear();
        return nullptr;
    }
    return note;
}

}  // namespace

void note_action_error(PyObject* exception, const char* module_name, const char* function_name) {
    python_ref note(note_function());
    if (!note) return;
    kelvra_action_origin origin{"", 0, ""};
    kelvra_acting_action_origin(&origin);
    // This array owns the five new references until the call is over; `items` only borrows them.
    const python_ref arguments[] = {python_ref(text(module_name)), python_ref(text(function_name)),
                                    python_ref(text(origin.file)), python_ref(PyLong_FromUnsignedLong(origin.line)),
                                    python_ref(text(origin.domain))};
    // The exception, borrowed from the caller, takes slot 0, so each argument lands one further
    // on: the file, arguments[2], goes to items[3].
    PyObject* items[] = {exception, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 0; i < std::size(arguments); ++i) {
        if (!arguments[i]) {
            PyErr_Clear();
            return;
        }
        items[i + 1] = arguments[i].get();
    }
    // The count goes without PY_VECTORCALL_ARGUMENTS_OFFSET, since no spare slot precedes `items`
    // for the callee to use.
    python_ref noted(PyObject_Vectorcall(note.get(), items, std::size(items), nullptr));
    if (!noted) PyErr_Clear();
}

}  // namespace kel::python
