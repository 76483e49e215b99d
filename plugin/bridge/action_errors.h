// Handing the exception that a rule function raised to the kelvra package, which turns it
// into an error naming the rule.
#pragma once

#include <Python.h>

namespace kel::python {

// When the module "kelvra._action_errors" is already in sys.modules (it is never imported
// here: only a program that uses the package has it), calls its
// note(exception, module, function, file, line, domain) with the rule or lexicon whose action
// runs on this thread ("", 0 and "" outside an action). Whatever note raises is cleared. The
// lock is held and no Python error is pending.
void note_action_error(PyObject* exception, const char* module_name, const char* function_name);

}  // namespace kel::python
