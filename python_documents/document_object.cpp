// DocumentCore: the records of one document and the few reads that must be fast (length,
// a token by index, iteration); kelvra.Document builds the rest on it in Python.
#include "document_object.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "python_documents/document_codec.h"
#include "python_documents/engine_reader.h"
#include "python_documents/token_views.h"

namespace kelvra_documents {

// Backs a Python type whose instances hold one analysed text with its records, and serves lengths,
// tokens, record tuples, comparison and an encoded block from them. An instance starts empty and
// becomes ready when set_document gives it text, records and results, either through new_document
// from C++ or through _set_packed from Python. Python-facing reads of the records first pass
// is_ready_document, which raises TypeError on an empty instance. Records name their strings by
// index into one text table, and string_at turns an entry into a str once and then shares it.
// Python calls work on this state with the GIL held, which is what guards the lazily filled string
// cache.
PyTypeObject* document_type = nullptr;

namespace {

DocumentObject* as_document(PyObject* self) { return reinterpret_cast<DocumentObject*>(self); }

void release(DocumentObject* document) {
    // Entries of strings are null for texts that were never asked for, hence Py_XDECREF. The
    // vector itself is null on a document that never got its records, which also ends up here.
    if (document->strings != nullptr)
        for (PyObject* made : *document->strings) Py_XDECREF(made);
    delete document->strings;
    delete document->data;
    document->strings = nullptr;
    document->data = nullptr;
    // The records are gone and their pointers null by now, so code that runs as the results object
    // is dropped finds the document not ready rather than freed memory.
    Py_CLEAR(document->text);
    Py_CLEAR(document->results);
}

void document_dealloc(PyObject* self) {
    // The type is read before tp_free, since the object's memory is gone afterwards. Instances of
    // a heap type own a reference to it, which is given back last.
    PyTypeObject* type = Py_TYPE(self);
    release(as_document(self));
    type->tp_free(self);
    Py_DECREF(type);
}


// -- what Python reads --------------------------------------------------------------------

PyObject* get_text(PyObject* self, void*) {
    if (!is_ready_document(self)) return nullptr;
    return Py_NewRef(as_document(self)->text);
}

PyObject* get_results(PyObject* self, void*) {
    // Needs no records: a document that has none yet still answers None here, where the other
    // getters raise TypeError.
    PyObject* results = as_document(self)->results;
    return Py_NewRef(results != nullptr ? results : Py_None);
}

PyObject* utf8_string(const std::string& text) {
    // Strict decoding raises UnicodeDecodeError on bytes that are not UTF-8, so a damaged text
    // surfaces as an exception and not as replacement characters.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* get_id(PyObject* self, void*) {
    if (!is_ready_document(self)) return nullptr;
    return utf8_string(as_document(self)->data->id);
}

PyObject* get_language(PyObject* self, void*) {
    if (!is_ready_document(self)) return nullptr;
    return utf8_string(as_document(self)->data->language);
}

PyObject* get_tokens(PyObject* self, void*) {
    if (!is_ready_document(self)) return nullptr;
    DocumentObject* document = as_document(self);
    return new_tokens(document, 0, static_cast<uint32_t>(document->data->tokens.size()));
}

Py_ssize_t document_length(PyObject* self) {
    // -1 is how a length slot reports failure; the TypeError is already set by is_ready_document.
    if (!is_ready_document(self)) return -1;
    return static_cast<Py_ssize_t>(as_document(self)->data->tokens.size());
}

PyObject* document_iter(PyObject* self) {
    if (!is_ready_document(self)) return nullptr;
    DocumentObject* document = as_document(self);
    return new_token_iterator(document, 0, static_cast<uint32_t>(document->data->tokens.size()));
}

// doc[i] a token, doc[a:b] a span (made by the subclass's `_span`).
PyObject* document_subscript(PyObject* self, PyObject* key) {
    if (!is_ready_document(self)) return nullptr;
    DocumentObject* document = as_document(self);
    const Py_ssize_t count = static_cast<Py_ssize_t>(document->data->tokens.size());
    if (PySlice_Check(key)) {
        Py_ssize_t start = 0, stop = 0;
        if (!slice_bounds(key, count, "document", start, stop)) return nullptr;
        // Called by name on self, so that a subclass decides what a span is. The "nn" format
        // passes both bounds as Python ints.
        return PyObject_CallMethod(self, "_span", "nn", start, stop);
    }
    Py_ssize_t index = 0;
    if (!token_index(key, count, "document", index)) return nullptr;
    return new_token(document, static_cast<uint32_t>(index));
}

// -- records for the Python side -------------------------------------------------------------

// A list of one tuple per record, made by `record(document, item)`; nullptr with an exception
// set when one cannot be made.
template <class Record, class Make>
PyObject* records_list(PyObject* self, const std::vector<Record> DocumentData::*records, Make&& record) {
    if (!is_ready_document(self)) return nullptr;
    DocumentObject* document = as_document(self);
    // The member pointer picks which table of the records to walk, so sentences, concepts and
    // tokens share this loop and its error handling.
    const std::vector<Record>& items = document->data->*records;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* made = record(document, items[i]);
        if (made == nullptr) {
            // The list may be partly filled here. Slots not yet set are null, which list
            // deallocation accepts, and the tuples already stored are released with it.
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SET_ITEM takes over the reference to the tuple, so it must not be released here
        // as well.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), made);
    }
    return list;
}

// (begin, end, first token, token count, first concept, concept count)
PyObject* sentence_record(DocumentObject*, const SentenceRecord& s) {
    return Py_BuildValue("(IIIIII)", s.begin, s.end, s.first_token, s.token_count, s.first_concept, s.concept_count);
}

// (begin, end, uri, first token, token end, sentence, {name: value})
PyObject* concept_record(DocumentObject* document, const ConceptRecord& c) {
    const DocumentData& data = *document->data;
    PyObject* attributes = PyDict_New();
    if (attributes == nullptr) return nullptr;
    // A concept's attributes are a run in the shared table: first_attribute 4 with attribute_count
    // 2 reads entries 4 and 5. A count of 0 leaves the dict empty, and a name that occurs twice
    // keeps its later value.
    for (uint32_t a = c.first_attribute; a < c.first_attribute + c.attribute_count; ++a) {
        PyObject* name = string_at(document, data.attributes[a].name);
        PyObject* value = name == nullptr ? nullptr : string_at(document, data.attributes[a].value);
        // PyDict_SetItem takes references of its own, so name and value are released below whether
        // or not it succeeded. After a failed lookup, value is null and this is false without
        // touching the dict.
        const bool stored = value != nullptr && PyDict_SetItem(attributes, name, value) == 0;
        Py_XDECREF(name);
        Py_XDECREF(value);
        if (!stored) {
            Py_DECREF(attributes);
            return nullptr;
        }
    }
    PyObject* uri = string_at(document, c.uri);
    if (uri == nullptr) {
        Py_DECREF(attributes);
        return nullptr;
    }
    // "N" hands the references to uri and attributes over to the tuple, while "I" copies a number.
    // With "O" instead, both would leak.
    return Py_BuildValue("(IINIIIN)", c.begin, c.end, uri, c.first_token, c.token_end, c.sentence, attributes);
}

// (begin, end, pos, lemma, stem), for writers of whole documents.
PyObject* token_record(DocumentObject* document, const TokenRecord& t) {
    PyObject* pos = string_at(document, t.pos);
    PyObject* lemma = pos == nullptr ? nullptr : string_at(document, t.lemma);
    PyObject* stem = lemma == nullptr ? nullptr : string_at(document, t.stem);
    // Each lookup is skipped once an earlier one has failed, so stem is null if any of the three
    // failed and this one test covers them all. What was made before the failure is released.
    if (stem == nullptr) {
        Py_XDECREF(pos);
        Py_XDECREF(lemma);
        return nullptr;
    }
    return Py_BuildValue("(IINNN)", t.begin, t.end, pos, lemma, stem);
}

PyObject* sentence_records(PyObject* self, PyObject*) {
    return records_list(self, &DocumentData::sentences, sentence_record);
}
PyObject* concept_records(PyObject* self, PyObject*) {
    return records_list(self, &DocumentData::concepts, concept_record);
}
PyObject* token_records(PyObject* self, PyObject*) { return records_list(self, &DocumentData::tokens, token_record); }

// _tokens_between(start, stop): the tokens from start to stop as a sequence view.
PyObject* tokens_between(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (!is_ready_document(self)) return nullptr;
    DocumentObject* document = as_document(self);
    Py_ssize_t start = 0, stop = 0;
    // The argument count is tested first, so args is not read past its end. A failed conversion
    // returns -1 with its own exception set, and that exception is kept.
    if (nargs != 2 || (start = PyNumber_AsSsize_t(args[0], PyExc_OverflowError)) == -1 ||
        (stop = PyNumber_AsSsize_t(args[1], PyExc_OverflowError)) == -1) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "_tokens_between takes a start and a stop");
        return nullptr;
    }
    const Py_ssize_t count = static_cast<Py_ssize_t>(document->data->tokens.size());
    // Requires 0 <= start <= stop <= count, which also makes the casts below keep their values.
    // With 5 tokens, (5, 5) is a valid empty view, while (4, 2) and (3, 6) raise IndexError.
    if (start < 0 || stop < start || stop > count) {
        PyErr_Format(PyExc_IndexError, "tokens %zd to %zd are not within the document's %zd tokens", start, stop,
                     count);
        return nullptr;
    }
    return new_tokens(document, static_cast<uint32_t>(start), static_cast<uint32_t>(stop));
}

// _set_packed(text, packed, results): records packed as the engine packs them, for documents
// made from the engine's JSON.
PyObject* set_packed(PyObject* self, PyObject* args) {
    PyObject *text = nullptr, *results = Py_None;
    Py_buffer packed;
    // There is no readiness check, as this call is what makes an empty document ready. "U" lends
    // the str without a new reference; "y*" holds the buffer until PyBuffer_Release.
    if (!PyArg_ParseTuple(args, "Uy*|O:_set_packed", &text, &packed, &results)) return nullptr;
    Py_ssize_t bytes = 0;
    const bool utf8 = PyUnicode_AsUTF8AndSize(text, &bytes) != nullptr;
    DocumentData data;
    bool read = false;
    if (utf8) {
        try {
            // read_packed compares both sizes with those stored in the records, so that records of
            // another text are refused: "é" must be recorded as 1 code point and 2 bytes. A
            // mismatch arrives below as ValueError.
            data = read_packed(std::string_view(static_cast<const char*>(packed.buf), static_cast<size_t>(packed.len)),
                               static_cast<size_t>(PyUnicode_GET_LENGTH(text)), static_cast<size_t>(bytes));
            read = true;
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        }
    }
    // Reached on success and failure alike, which is why the steps above set flags instead of
    // returning. The records were copied out of the buffer, so nothing points into it any more.
    PyBuffer_Release(&packed);
    if (!read || !set_document(as_document(self), text, std::move(data), results)) return nullptr;
    Py_RETURN_NONE;
}

// _to_block(language_source): the document as one block of the document format.
PyObject* to_block(PyObject* self, PyObject* language_source) {
    if (!is_ready_document(self)) return nullptr;
    if (!PyUnicode_Check(language_source)) {
        PyErr_SetString(PyExc_TypeError, "the language source is a str");
        return nullptr;
    }
    DocumentObject* document = as_document(self);
    Py_ssize_t size = 0, source_size = 0;
    // Both pointers belong to the str objects and live as long as they do: the document holds its
    // text, and the caller holds the language source during the call.
    const char* text = PyUnicode_AsUTF8AndSize(document->text, &size);
    const char* source = text == nullptr ? nullptr : PyUnicode_AsUTF8AndSize(language_source, &source_size);
    if (source == nullptr) return nullptr;
    std::string block;
    // The language source is lent to the records for the call, under the GIL, rather than
    // the records copied: the GIL keeps every other reader of them out meanwhile.
    DocumentData& data = *document->data;
    std::string kept = std::move(data.language_source);
    try {
        // Inside the try because the assignment can itself run out of memory. Each way out moves
        // the kept source back, so the document's own records are unchanged after the call.
        data.language_source.assign(source, static_cast<size_t>(source_size));
        block = encode_document(data, std::string_view(text, static_cast<size_t>(size)));
        data.language_source = std::move(kept);
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught ahead of std::exception, its base, so that it becomes MemoryError
        // and not ValueError.
        data.language_source = std::move(kept);
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        data.language_source = std::move(kept);
        PyErr_SetString(PyExc_ValueError, error.what());
        return nullptr;
    }
    return PyBytes_FromStringAndSize(block.data(), static_cast<Py_ssize_t>(block.size()));
}

PyObject* get_recorded_language_source(PyObject* self, void*) {
    if (!is_ready_document(self)) return nullptr;
    const std::string& source = as_document(self)->data->language_source;
    // An empty source means that none is recorded, and is given as None rather than an empty str.
    if (source.empty()) Py_RETURN_NONE;
    return utf8_string(source);
}

// -- equality ---------------------------------------------------------------------------------

bool same_text(const DocumentData& a, uint32_t i, const DocumentData& b, uint32_t j) {
    // Compares the strings and not their indices, since two documents may list the same texts in a
    // different order: "run" can be entry 3 in one and entry 7 in the other.
    return a.texts[i] == b.texts[j];
}

bool same_records(const DocumentData& a, const DocumentData& b) {
    // Matching sizes are settled first, because the loops below index b by the sizes of a. The
    // language source is not compared, so documents that differ only in it are equal.
    if (a.id != b.id || a.language != b.language || a.length != b.length || a.sentences.size() != b.sentences.size() ||
        a.tokens.size() != b.tokens.size() || a.concepts.size() != b.concepts.size() ||
        a.attributes.size() != b.attributes.size())
        return false;
    for (size_t i = 0; i < a.sentences.size(); ++i)
        if (std::memcmp(&a.sentences[i], &b.sentences[i], sizeof(SentenceRecord)) != 0) return false;
    for (size_t i = 0; i < a.tokens.size(); ++i) {
        const TokenRecord &x = a.tokens[i], &y = b.tokens[i];
        if (x.begin != y.begin || x.end != y.end || !same_text(a, x.pos, b, y.pos) ||
            !same_text(a, x.lemma, b, y.lemma) || !same_text(a, x.stem, b, y.stem))
            return false;
    }
    for (size_t i = 0; i < a.concepts.size(); ++i) {
        const ConceptRecord &x = a.concepts[i], &y = b.concepts[i];
        if (x.begin != y.begin || x.end != y.end || x.first_token != y.first_token || x.token_end != y.token_end ||
            x.sentence != y.sentence || x.first_attribute != y.first_attribute ||
            x.attribute_count != y.attribute_count || !same_text(a, x.uri, b, y.uri))
            return false;
    }
    // Attributes are compared position by position, so the same pairs in another order make the
    // documents unequal.
    for (size_t i = 0; i < a.attributes.size(); ++i)
        if (!same_text(a, a.attributes[i].name, b, b.attributes[i].name) ||
            !same_text(a, a.attributes[i].value, b, b.attributes[i].value))
            return false;
    return true;
}

PyObject* document_richcompare(PyObject* self, PyObject* other, int op) {
    // NotImplemented lets Python try the other operand: < between documents ends in TypeError, and
    // == with an unrelated object falls back to identity.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, document_type)) Py_RETURN_NOTIMPLEMENTED;
    if (!is_ready_document(self) || !is_ready_document(other)) return nullptr;
    bool same = self == other;
    if (!same) {
        const int texts = PyUnicode_Compare(as_document(self)->text, as_document(other)->text);
        // PyUnicode_Compare returns -1 both for "less" and for an error, so only a pending
        // exception tells them apart.
        if (texts == -1 && PyErr_Occurred()) return nullptr;
        same = texts == 0 && same_records(*as_document(self)->data, *as_document(other)->data);
    }
    // Turns one answer into both operators: for equal documents, == gives true == true, so True,
    // and != gives true == false, so False.
    return PyBool_FromLong(same == (op == Py_EQ));
}

// Equal documents have equal texts.
Py_hash_t document_hash(PyObject* self) {
    // Defined alongside the comparison because a type with its own comparison and no hash is
    // unhashable. Documents that differ only in their records share a hash, which is allowed and
    // is settled by ==.
    if (!is_ready_document(self)) return -1;
    return PyObject_Hash(as_document(self)->text);
}

// No entry has a setter, so assigning to one of these attributes from Python raises
// AttributeError.
PyGetSetDef document_getset[] = {
    {"text", get_text, nullptr, PyDoc_STR("The text that was analysed."), nullptr},
    {"results", get_results, nullptr,
     PyDoc_STR("The engine's result, for `_kelvra_sdk` domains and filters; None for a document read from JSON, "
               "a pickle or a file."),
     nullptr},
    {"id", get_id, nullptr,
     PyDoc_STR("The result's id: the one given to the call, else derived from the text and options."), nullptr},
    {"language", get_language, nullptr, PyDoc_STR("The language the text was analysed in."), nullptr},
    {"tokens", get_tokens, nullptr, PyDoc_STR("Every token of the document, in order: a sequence of `Token`."),
     nullptr},
    {"_recorded_language_source", get_recorded_language_source, nullptr,
     PyDoc_STR("The language source its records hold, None when they hold none."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flag of each entry must match its function's signature, as the casts hide a mismatch from
// the compiler. Under METH_FASTCALL, tokens_between gets an argument array and a count instead of
// a tuple.
PyMethodDef document_methods[] = {
    {"_sentence_records", sentence_records, METH_NOARGS,
     PyDoc_STR("(begin, end, first token, token count, first concept, concept count) of each sentence.")},
    {"_concept_records", concept_records, METH_NOARGS,
     PyDoc_STR("(begin, end, uri, first token, token end, sentence, attributes) of each concept.")},
    {"_token_records", token_records, METH_NOARGS, PyDoc_STR("(begin, end, pos, lemma, stem) of each token.")},
    {"_tokens_between", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tokens_between)), METH_FASTCALL,
     PyDoc_STR("The tokens from start to stop, as a sequence.")},
    {"_to_block", to_block, METH_O, PyDoc_STR("The document as one block of the document format.")},
    {"_set_packed", set_packed, METH_VARARGS,
     PyDoc_STR("Gives the document records packed as the engine packs them.")},
    {nullptr, nullptr, 0, nullptr},
};

// PyType_GenericNew gives zeroed memory, so a new instance has null text, results, data and
// strings. That is the empty state which is_ready_document and release rely on.
PyType_Slot document_slots[] = {
    {Py_tp_doc, const_cast<char*>("The records of an analysed document; kelvra.Document builds on it.")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(document_dealloc)},
    {Py_tp_getset, document_getset},
    {Py_tp_methods, document_methods},
    {Py_tp_iter, reinterpret_cast<void*>(document_iter)},
    {Py_tp_richcompare, reinterpret_cast<void*>(document_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(document_hash)},
    {Py_sq_length, reinterpret_cast<void*>(document_length)},
    {Py_mp_length, reinterpret_cast<void*>(document_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(document_subscript)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE is what allows Python classes to derive from this type.
PyType_Spec document_spec = {"kelvra._documents.DocumentCore", sizeof(DocumentObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, document_slots};

}  // namespace

PyTypeObject* make_document_type(PyObject* module) {
    // On failure this is null with an exception set, and document_type stays null too. On success
    // document_type keeps the reference returned here, so the type outlives the checks that
    // compare against it.
    PyObject* type = PyType_FromModuleAndSpec(module, &document_spec, nullptr);
    document_type = reinterpret_cast<PyTypeObject*>(type);
    return document_type;
}

bool is_ready_document(PyObject* object) {
    // The order matters: the object is known to be a document before its data field is read
    // through the cast.
    if (document_type == nullptr || !PyObject_TypeCheck(object, document_type) || as_document(object)->data == nullptr) {
        PyErr_SetString(PyExc_TypeError,
                        "the document is not initialised: it was made without an analysis, JSON or file to read");
        return false;
    }
    return true;
}

PyObject* string_at(DocumentObject* document, uint32_t index) {
    // A reference to the slot, so the assignment below fills the cache. If decoding fails the slot
    // stays null and the next request tries again.
    PyObject*& made = (*document->strings)[index];
    if (made == nullptr) {
        const std::string& text = document->data->texts[index];
        made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        if (made == nullptr) return nullptr;
    }
    // The cache keeps its own reference until release, and the caller gets a separate one to give
    // up.
    return Py_NewRef(made);
}

bool set_document(DocumentObject* document, PyObject* text, DocumentData&& data, PyObject* results) {
    // A document's records never change once given: views hold indices into them.
    if (document->data != nullptr) {
        PyErr_SetString(PyExc_TypeError, "the document already has its records");
        return false;
    }
    try {
        // One empty slot per text, so that an index valid in data->texts is valid here. The size
        // has to be read before data is moved from on the next line.
        document->strings = new std::vector<PyObject*>(data.texts.size(), nullptr);
        document->data = new DocumentData(std::move(data));
    } catch (const std::bad_alloc&) {
        // Covers failure of either allocation: strings is null if the first one threw. data is
        // still null, so the document stays empty and can be given records later.
        delete document->strings;
        document->strings = nullptr;
        PyErr_NoMemory();
        return false;
    }
    // Nothing from here on can fail, so a document whose data is set also has its text and
    // results. Callers that pass is_ready_document use text without a null check.
    document->text = Py_NewRef(text);
    document->results = Py_NewRef(results);
    return true;
}

PyObject* new_document(PyTypeObject* type, PyObject* text, DocumentData&& data, PyObject* results) {
    // tp_alloc zero-fills the object, which set_document needs to see it as empty. Going straight
    // to it skips a subclass's __new__ as well as its __init__.
    PyObject* made = type->tp_alloc(type, 0);
    if (made == nullptr) return nullptr;
    if (!set_document(as_document(made), text, std::move(data), results)) {
        // Deallocation copes with the null fields of a document that got no records.
        Py_DECREF(made);
        return nullptr;
    }
    return made;
}

}  // namespace kelvra_documents
