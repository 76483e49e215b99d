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
#include "sdk/client/results.h"

// `_kelvra_sdk.results` is bound by that module; pybind11 shares its type across modules, and
// an instance whose __init__ never ran is refused before its handle is read.
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Results)

namespace py = pybind11;
using kelvra_documents::ResultTables;

namespace {

// The tables as Python receives them, typed so that the stub says what they hold.
using Texts = py::typing::List<py::str>;
using ConceptTuple = py::typing::Tuple<py::str, py::int_, py::int_, py::typing::Dict<py::str, py::str>, py::int_,
                                       py::int_, py::int_>;
using Tables = py::typing::Tuple<py::str, py::str, py::bytes, py::bytes, Texts, Texts, py::typing::List<ConceptTuple>>;

template <class Record>
py::bytes packed(const std::vector<Record>& records) {
    return py::bytes(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(Record));
}

Texts texts(const std::vector<std::string>& values) {
    Texts list(values.size());
    for (size_t i = 0; i < values.size(); ++i) list[i] = py::str(values[i]);
    return list;
}

py::typing::List<ConceptTuple> concepts(const ResultTables& tables) {
    py::typing::List<ConceptTuple> list(tables.concepts.size());
    for (size_t i = 0; i < tables.concepts.size(); ++i) {
        const auto& c = tables.concepts[i];
        py::dict attributes;
        for (const auto& [name, value] : c.attributes) attributes[py::str(name)] = py::str(value);
        list[i] = py::make_tuple(c.uri, c.begin, c.end, attributes, c.first_token, c.token_end, c.sentence);
    }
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
    "The result of `text` as tables: (id, language, sentences, tokens, pos_names, forms, concepts).\n\n"
    "`sentences` packs six int32 per sentence (begin, end, first token, token count, first concept,\n"
    "concept count), `tokens` five per token (begin, end, part of speech in `pos_names`, lemma and\n"
    "stem in `forms`); offsets count characters. A concept is (uri, begin, end, attributes,\n"
    "first token, token end, sentence). ValueError when the result is not one of `text`.";

}  // namespace

PYBIND11_MODULE(_documents, module, py::multiple_interpreters::not_supported()) {
    // Registers the class of `results` before the signature below names it.
    py::module_::import("_kelvra_sdk");
    module.def(
        "read",
        [](const py::str& text, const kelvra::analyzer::Results& results) -> Tables {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
            if (utf8 == nullptr) throw py::error_already_set();
            // The results object, and with it the text's UTF-8, stay referenced by this call.
            const ResultTables tables = read_without_gil(
                results.handle, std::string_view(utf8, static_cast<size_t>(size)),
                static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr())));
            return Tables(py::make_tuple(tables.id, tables.language, packed(tables.sentences), packed(tables.tokens),
                                  texts(tables.pos_names), texts(tables.forms), concepts(tables)));
        },
        py::arg("text"), py::arg("results"), read_doc);
}
