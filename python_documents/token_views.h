// Token views: `Token` (one token of a document), `Tokens` (a run of them, a sequence) and
// their iterator. Each holds its document and indices into its records, and reads the
// records when asked, so that making one costs an allocation and nothing more.
#pragma once

#include <Python.h>

#include <cstdint>

#include "python_documents/document_object.h"

namespace kelvra_documents {

// Makes the types and adds `Token` and `Tokens` to `module`; false with an exception set.
bool add_token_types(PyObject* module);

// New references, nullptr with an exception set. Indices are within the document's tokens.
PyObject* new_token(DocumentObject* document, uint32_t index);
PyObject* new_tokens(DocumentObject* document, uint32_t start, uint32_t stop);
PyObject* new_token_iterator(DocumentObject* document, uint32_t start, uint32_t stop);

// `key` as an index among `count` tokens, negative ones counted from the end; false with
// IndexError or TypeError set, naming `of` ("document", "span").
bool token_index(PyObject* key, Py_ssize_t count, const char* of, Py_ssize_t& index);
// The bounds of the slice `key` among `count` tokens: bounds beyond them are refused, a
// step other than 1 too, and a stop before the start gives an empty run at the start.
bool slice_bounds(PyObject* key, Py_ssize_t count, const char* of, Py_ssize_t& start, Py_ssize_t& stop);

}  // namespace kelvra_documents
