// The module `kelvra._documents`: an engine result read into flat tables for kelvra.Document,
// with the GIL released while the engine is walked.
#include <Python.h>

#include <cstring>
#include <string_view>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "python_common/gil_at_exit.h"
#include "python_common/initialised_only.h"
#include "python_documents/result_tables.h"
#include "python_documents/token_records.h"
#include "sdk/client/results.h"

// `_kelvra_sdk.results` is bound by that module; pybind11 shares its type across modules, and
// an instance whose __init__ never ran is refused before its handle is read.
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Results)

namespace py = pybind11;
using kelvra_documents::ResultTables;

namespace {

// The tables as Python receives them, typed so that the stub says what they hold.
using Tables = py::typing::Tuple<py::str, py::str, py::bytes, py::bytes, py::bytes, py::bytes,
                                 py::typing::List<py::str>>;

py::bytes bytes_of(std::string_view records) { return py::bytes(records.data(), records.size()); }

py::typing::List<py::str> texts(const std::vector<std::string_view>& values) {
    py::typing::List<py::str> list(values.size());
    for (size_t i = 0; i < values.size(); ++i) list[i] = py::str(values[i].data(), values[i].size());
    return list;
}

// Engine work without the GIL; a thread that comes back while Python finalises waits for
// the process to end rather than being unwound through the engine's frames.
ResultTables read_without_gil(void* result, std::string_view text, size_t length) {
    PyThreadState* saved = PyEval_SaveThread();
    auto take_gil_back = [saved] {
        if (Py_IsFinalizing()) kelvra_python::park_until_exit();
        PyEval_RestoreThread(saved);
    };
    try {
        ResultTables tables = kelvra_documents::read_result(result, text, length);
        take_gil_back();
        return tables;
    } catch (...) {
        take_gil_back();
        throw;
    }
}

constexpr const char* read_doc =
    "The result of `text` as tables: (id, language, sentences, tokens, concepts, attributes, texts).\n\n"
    "Records of native int32 fields: a sentence's begin, end, first token, token count, first\n"
    "concept, concept count; a token's begin, end, part of speech, lemma, stem; a concept's begin,\n"
    "end, uri, first token, token end, sentence, first attribute, attribute count; an attribute's\n"
    "name and value. Offsets count characters; other fields name an entry of `texts`.\n"
    "ValueError when the result is not one of `text`.";

}  // namespace

PYBIND11_MODULE(_documents, module, py::multiple_interpreters::not_supported()) {
    // Registers the class of `results` before the signature below names it.
    py::module_::import("_kelvra_sdk");
    module.def(
        "read",
        [](const py::str& text, const kelvra::analyzer::Results& results) -> Tables {
            kelvra_documents::check_str(text);
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
            if (utf8 == nullptr) throw py::error_already_set();
            // The results object, and with it the text's UTF-8, stay referenced by this call.
            const ResultTables tables = read_without_gil(
                results.handle, std::string_view(utf8, static_cast<size_t>(size)),
                static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr())));
            return Tables(py::make_tuple(tables.id, tables.language, bytes_of(tables.sentences),
                                         bytes_of(tables.tokens), bytes_of(tables.concepts),
                                         bytes_of(tables.attributes), texts(tables.texts)));
        },
        py::arg("text"), py::arg("results"), read_doc);
    module.def("token_records", &kelvra_documents::token_records, py::arg("token_class"), py::arg("text"),
               py::arg("sentences"), py::arg("tokens"), py::arg("texts"),
               "The tokens of the records `read` gave, as instances of `token_class` (a tuple class that adds\n"
               "no fields): (text, begin, end, pos, lemma, stem, position, sentence index).");
}
