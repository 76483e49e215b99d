// The text of a Python error for the engine's status record.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "engine_api/api_status.h"

namespace kel::python {

// "Python error: " with the type and the text of the pending Python error, and the traceback
// when KELVRA_LOG_LEVEL is exactly "DEBUG". Consumes the error; leaves none pending; never
// throws a Python error. The lock is held.
std::string format_python_error();

// Appends the UTF-8 of a str; lone surrogates, which UTF-8 cannot carry, become U+FFFD.
void append_utf8(std::string& out, PyObject* text);

// Sets `code` and the text, cut to the 1023 bytes that fit without splitting a character.
void write_status(ApiStatus* status, int32_t code, std::string_view text) noexcept;

}  // namespace kel::python
