// Python error reports.
#include "python_error.h"

#include <cstdlib>
#include <cstring>

#include "python_ref.h"

namespace kel::python {
namespace {

// Writes one code point as one to four UTF-8 bytes, the lead byte carrying the top bits and each
// later byte six more: U+20AC becomes E2 82 AC. Surrogates are not filtered here, so the caller
// must replace them first.
void append_code_point(std::string& out, Py_UCS4 c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// str(object) as UTF-8 into `out`; false (and nothing appended) when str() fails or gives
// no str.
bool append_str_of(std::string& out, PyObject* object) {
    if (object == nullptr) return false;
    python_ref text(PyObject_Str(object));
    if (!text || !PyUnicode_Check(text.get())) {
        PyErr_Clear();
        return false;
    }
    append_utf8(out, text.get());
    return true;
}

// Only a failed import leaves a note in the report. A later failure appends nothing and may leave
// a Python error pending, which format_python_error clears after this returns.
void append_traceback(std::string& report, PyObject* type, PyObject* value, PyObject* traceback) {
    python_ref module(PyImport_ImportModule("traceback"));
    if (!module) {
        PyErr_Clear();
        report += "Unable to import traceback module.";
        return;
    }
    // A null argument would make the call itself fail, so None stands in, as for an exception that
    // carries no traceback.
    python_ref lines(PyObject_CallMethod(module.get(), "format_exception", "OOO", type ? type : Py_None,
                                         value ? value : Py_None, traceback ? traceback : Py_None));
    if (!lines || !PyList_Check(lines.get())) return;
    python_ref empty(PyUnicode_FromStringAndSize("", 0));
    if (!empty) return;
    python_ref joined(PyUnicode_Join(empty.get(), lines.get()));
    if (!joined) return;
    report += '\n';
    append_utf8(report, joined.get());
}

}  // namespace

void append_utf8(std::string& out, PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        out.append(utf8, static_cast<std::size_t>(size));
        return;
    }
    // The direct conversion fails on a lone surrogate, for example. Its error is dropped, and the
    // text is encoded again one character at a time.
    PyErr_Clear();
    const Py_ssize_t length = PyUnicode_GetLength(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_ReadChar(text, i);
        // Must come before the encoding: append_code_point would turn U+D800 into ED A0 80, which
        // is not valid UTF-8.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        append_code_point(out, c);
    }
    PyErr_Clear();
}

std::string format_python_error() {
    // Fetching the exception also clears the error indicator, so the str() calls and the import
    // below start with none pending. With no error pending, value is null and the report gets both
    // placeholders.
    python_ref value(PyErr_GetRaisedException());
    python_ref type(value ? Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value.get()))) : nullptr);
    python_ref traceback(value ? PyException_GetTraceback(value.get()) : nullptr);

    std::string report = "Python error: ";
    if (!append_str_of(report, type.get())) report += "<unknown exception type> ";
    // The separator is built apart from the report, so a failed str() leaves no stray ": " before
    // the placeholder.
    std::string value_text = ": ";
    if (append_str_of(value_text, value.get()))
        report += value_text;
    else
        report += "<unknown exception date> ";

    const char* level = std::getenv("KELVRA_LOG_LEVEL");
    if (level != nullptr && std::strcmp(level, "DEBUG") == 0)
        append_traceback(report, type.get(), value.get(), traceback.get());
    PyErr_Clear();
    return report;
}

void write_status(ApiStatus* status, int32_t code, std::string_view text) noexcept {
    if (status == nullptr) return;
    constexpr std::size_t room = sizeof(status->message) - 1;
    std::size_t size = text.size();
    // text[size] is the first byte left out. If a three-byte character starts at 1022, byte 1023
    // is a continuation byte, so size steps back to 1022 and the whole character goes.
    if (size > room) {
        size = room;
        // Back to the start of the character that would be split.
        while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    }
    std::memcpy(status->message, text.data(), size);
    status->message[size] = '\0';
    status->code = code;
}

}  // namespace kel::python
