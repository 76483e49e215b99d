// The module `kelvra._documents`: documents read from the engine's results into records,
// with the GIL released while the engine analyses and is read, and the views over them.
#include <Python.h>

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python_common/gil_at_exit.h"
#include "python_common/initialised_only.h"
#include "python_documents/analysis_threads.h"
#include "python_documents/document_codec.h"
#include "python_documents/document_object.h"
#include "python_documents/engine_reader.h"
#include "python_documents/token_views.h"
#include "sdk/client/analyzer.h"
#include "sdk/client/results.h"

// `_kelvra_sdk`'s classes are bound by that module; pybind11 shares them across modules, and
// an instance whose __init__ never ran is refused before its handle is read.
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Results)
KELVRA_INITIALISED_ONLY(kelvra::analyzer::Analyzer)

namespace py = pybind11;
using kelvra::analyzer::Analyzer;
using kelvra::analyzer::Results;
using kelvra_documents::Analysed;
using kelvra_documents::DocumentData;

namespace {

using Options = std::map<std::string, std::string>;

using kelvra_python::without_gil;

PyTypeObject* document_class(const py::type& cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!PyType_IsSubtype(type, kelvra_documents::document_type))
        throw py::type_error("the document class must be a subclass of DocumentCore");
    return type;
}

// The str's UTF-8 and its length in code points.
std::pair<std::string, size_t> utf8_of(PyObject* text) {
    if (!PyUnicode_Check(text))
        throw py::type_error(std::string("a text to analyse is a str, not ") + Py_TYPE(text)->tp_name);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) throw py::error_already_set();
    return {std::string(utf8, static_cast<size_t>(size)), static_cast<size_t>(PyUnicode_GET_LENGTH(text))};
}

py::object document_of(PyTypeObject* type, PyObject* text, Analysed&& analysed) {
    py::object results = py::cast(std::move(analysed.results));
    PyObject* made = kelvra_documents::new_document(type, text, std::move(analysed.data), results.ptr());
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object analyse(const py::type& cls, Analyzer& analyzer, const py::handle& text, const Options& options) {
    PyTypeObject* type = document_class(cls);
    auto [utf8, length] = utf8_of(text.ptr());
    Analysed analysed = without_gil([&] { return kelvra_documents::analyse(analyzer, utf8, length, options); });
    return document_of(type, text.ptr(), std::move(analysed));
}

// The exception a failure is raised as in Python, as `_kelvra_sdk` raises it.
py::object exception_of(const std::exception_ptr& failure) {
    PyObject* kind = PyExc_RuntimeError;
    std::string message = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::invalid_argument& error) {
        kind = PyExc_ValueError;
        message = error.what();
    } catch (const std::bad_alloc&) {
        kind = PyExc_MemoryError;
        message = "out of memory";
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    return py::reinterpret_steal<py::object>(PyObject_CallFunction(kind, "s", message.c_str()));
}

py::object from_results(const py::type& cls, const py::handle& text, const py::handle& results_object) {
    PyTypeObject* type = document_class(cls);
    if (!py::isinstance<Results>(results_object))
        throw py::type_error(std::string("results must be a _kelvra_sdk.results, not ") +
                             Py_TYPE(results_object.ptr())->tp_name);
    const Results& results = results_object.cast<const Results&>();
    auto [utf8, length] = utf8_of(text.ptr());
    DocumentData data = without_gil([&] {
        return kelvra_documents::read_result(results.handle, length, utf8.size());
    });
    PyObject* made = kelvra_documents::new_document(type, text.ptr(), std::move(data), results_object.ptr());
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// A block of the document format read into a new instance of `document_class`; a block that
// cannot be read raises MalformedBlock(message, offset).
// `_documents.AnalysisThreads`: the engine's threads for `pipe`. Joined with the GIL released,
// since a thread may be in a Python rule action, which waits for it; while Python finalises
// they are left to end with the process instead.
class PipeThreads {
public:
    PipeThreads(Analyzer& analyzer, size_t helpers)
        : threads_(without_gil([&] { return std::make_shared<kelvra_documents::AnalysisThreads>(analyzer, helpers); })) {}
    ~PipeThreads() {
        if (threads_ && (Py_IsFinalizing() || !PyGILState_Check())) {
            // Never destroyed: its threads may still wait on it.
            new std::shared_ptr<kelvra_documents::AnalysisThreads>(std::move(threads_));
            return;
        }
        close();
    }
    PipeThreads(const PipeThreads&) = delete;
    PipeThreads& operator=(const PipeThreads&) = delete;

    uint64_t submit(const py::list& texts, const Options& options) {
        std::vector<kelvra_documents::TextInput> batch;
        batch.reserve(texts.size());
        for (const py::handle text : texts) {
            auto [utf8, length] = utf8_of(text.ptr());
            batch.push_back({std::move(utf8), length});
        }
        return live()->submit(std::move(batch), options);
    }

    py::tuple take(const py::type& cls, uint64_t number, const py::list& texts) {
        PyTypeObject* type = document_class(cls);
        const auto threads = live();
        kelvra_documents::BatchOutcome outcome = without_gil([&] { return threads->take(number); });
        if (outcome.done.size() > texts.size()) throw py::value_error("fewer texts than the batch's documents");
        py::list documents(outcome.done.size());
        for (size_t i = 0; i < outcome.done.size(); ++i)
            documents[i] = document_of(type, texts[i].ptr(), std::move(outcome.done[i]));
        const py::object failure = outcome.failure ? exception_of(outcome.failure) : py::none();
        return py::make_tuple(documents, failure);
    }

    void forget(const std::vector<uint64_t>& numbers) {
        if (!threads_) return;
        const auto threads = threads_;
        without_gil([&] {
            threads->forget(numbers);
            return 0;
        });
    }

    void close() {
        if (!threads_) return;
        // Taken out first: another thread's call that waits inside it keeps it alive.
        const auto threads = std::move(threads_);
        without_gil([&] {
            threads->stop();
            return 0;
        });
    }

private:
    // Held by each call for its length, so that close() on another thread never frees what
    // a call waits in.
    std::shared_ptr<kelvra_documents::AnalysisThreads> live() {
        if (!threads_) throw py::value_error("the threads are closed");
        return threads_;
    }
    std::shared_ptr<kelvra_documents::AnalysisThreads> threads_;
};

}  // namespace

// An instance whose __init__ never ran is refused before its threads are looked at.
KELVRA_INITIALISED_ONLY(PipeThreads)

namespace {

// Made with the module and never released: it outlives every call.
PyObject* malformed_block = nullptr;

py::object from_block(const py::type& cls, const py::object& block) {
    PyTypeObject* type = document_class(cls);
    // Contiguous bytes only: a strided view is refused with BufferError.
    Py_buffer buffer;
    if (PyObject_GetBuffer(block.ptr(), &buffer, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    const std::string_view view(static_cast<const char*>(buffer.buf), static_cast<size_t>(buffer.len));
    kelvra_documents::DecodedDocument decoded;
    std::string failure;
    size_t failed_at = 0;
    std::exception_ptr other;
    {
        py::gil_scoped_release released;
        try {
            decoded = kelvra_documents::decode_document(view);
        } catch (const kelvra_documents::MalformedDocument& error) {
            failure = error.what();
            failed_at = error.offset();
        } catch (...) {
            other = std::current_exception();
        }
    }
    // Released before anything is raised: a bytearray stays locked against resizing while
    // its buffer is held.
    PyBuffer_Release(&buffer);
    if (other) std::rethrow_exception(other);
    if (!failure.empty()) {
        PyErr_SetObject(malformed_block, py::make_tuple(failure, failed_at).ptr());
        throw py::error_already_set();
    }
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(decoded.text.data(), static_cast<Py_ssize_t>(decoded.text.size()), "strict"));
    if (!text) throw py::error_already_set();
    PyObject* made = kelvra_documents::new_document(type, text.ptr(), std::move(decoded.data), Py_None);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

}  // namespace

PYBIND11_MODULE(_documents, module, py::multiple_interpreters::not_supported()) {
    // Registers the classes of `analyzer` and `results` before the signatures below name them.
    py::module_::import("_kelvra_sdk");
    PyTypeObject* core = kelvra_documents::make_document_type(module.ptr());
    if (core == nullptr || PyModule_AddType(module.ptr(), core) != 0 ||
        !kelvra_documents::add_token_types(module.ptr()))
        throw py::error_already_set();

    module.def("analyse", &analyse, py::arg("document_class"), py::arg("analyzer"), py::arg("text"),
               py::arg("options"),
               "`text` analysed by `analyzer` with `options` into a new instance of `document_class` (DocumentCore\n"
               "or a subclass) whose __init__ does not run; the engine's exceptions as `_kelvra_sdk` raises them.");
    // Raised with (message, offset): what is wrong, and at which byte of the block.
    malformed_block = PyErr_NewExceptionWithDoc(
        "kelvra._documents.MalformedBlock", "A block of the document format that cannot be read: args are (message, byte offset).",
        PyExc_ValueError, nullptr);
    if (malformed_block == nullptr) throw py::error_already_set();
    module.attr("MalformedBlock") = py::handle(malformed_block);
    module.def("from_block", &from_block, py::arg("document_class"), py::arg("block"),
        "A block of the document format (`DocumentCore._to_block`) read into a new instance of\n"
        "`document_class`; MalformedBlock(message, offset) when it cannot be.");
    py::class_<PipeThreads>(module, "AnalysisThreads",
                            "Threads of the engine's own that analyse batches of texts, taken back in order;\n"
                            "the threads that take them analyse too, while they wait.")
        .def(py::init<Analyzer&, size_t>(), py::arg("analyzer"), py::arg("helpers"))
        .def("submit", &PipeThreads::submit, py::arg("texts"), py::arg("options"),
             "Queues a batch of texts (each a str); the number to take it back by.")
        .def("take", &PipeThreads::take, py::arg("document_class"), py::arg("number"), py::arg("texts"),
             "Batch `number` once it is done, analysing queued batches meanwhile: (documents, failure),\n"
             "the documents of its texts up to the first that failed, and that failure or None.")
        .def("forget", &PipeThreads::forget, py::arg("numbers"),
             "Drops batches that will not be taken; returns once those under way have ended.")
        .def("close", &PipeThreads::close, "Ends the threads once the batches under way end.");
    module.def("running_batch", &kelvra_documents::running_batch,
               "The number of the batch of AnalysisThreads that this thread is analysing, or 0.");
    module.def("from_results", &from_results, py::arg("document_class"), py::arg("text"), py::arg("results"),
               "The engine result `results` of `text` read into a new instance of `document_class`.\n"
               "ValueError when the result is not one of `text`.");
}
