// kelvra.Document's base, `_documents.DocumentCore`: a document's text and records, read by
// the token views of token_views.h without any Python object in between.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "python_documents/document_data.h"

namespace kelvra_documents {

struct DocumentObject {
    PyObject_HEAD
    PyObject* text;     // the analysed str; nullptr until the document is given its records
    PyObject* results;  // the engine's result (`_kelvra_sdk.results`), or None
    DocumentData* data;
    // data->texts as str, each made when first asked for.
    std::vector<PyObject*>* strings;
};

// The type, made when the module is; nullptr before.
extern PyTypeObject* document_type;
PyTypeObject* make_document_type(PyObject* module);

// True when `object` is a document that has its records; else false with TypeError set.
bool is_ready_document(PyObject* object);

// A new reference to text `index` of the document's records as a str; nullptr with an
// exception set when it cannot be made. `index` has been checked by check_consistent.
PyObject* string_at(DocumentObject* document, uint32_t index);

// A new document of `type` (DocumentCore or a subclass) holding `data`, the str `text` and
// `results` (None allowed), made without running the class's __init__.
PyObject* new_document(PyTypeObject* type, PyObject* text, DocumentData&& data, PyObject* results);

// Gives `document` its records; false with an exception set when it cannot.
bool set_document(DocumentObject* document, PyObject* text, DocumentData&& data, PyObject* results);

}  // namespace kelvra_documents
