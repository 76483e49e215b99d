// One pass over the records; every index is checked before it is used, since the records
// reach this call from Python, where anyone may hand in others.
#include "token_records.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "python_documents/result_tables.h"

namespace py = pybind11;

namespace kelvra_documents {
namespace {

// The records of `packed`, `fields` int32 each.
class Records {
public:
    Records(const py::bytes& packed, size_t fields, const char* what) : fields_(fields) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(packed.ptr(), &data, &size) != 0) throw py::error_already_set();
        const size_t record = fields * sizeof(int32_t);
        if (static_cast<size_t>(size) % record != 0)
            throw py::value_error(std::string(what) + " records are " + std::to_string(record) + " bytes each");
        data_ = data;
        count_ = static_cast<size_t>(size) / record;
    }
    size_t size() const { return count_; }
    int32_t at(size_t record, size_t field) const {
        int32_t value;
        std::memcpy(&value, data_ + (record * fields_ + field) * sizeof(int32_t), sizeof value);
        return value;
    }

private:
    const char* data_;
    size_t fields_, count_;
};

void check_token_class(const py::type& token_class) {
    auto* type = reinterpret_cast<PyTypeObject*>(token_class.ptr());
    if (!PyType_IsSubtype(type, &PyTuple_Type) || type->tp_basicsize != PyTuple_Type.tp_basicsize ||
        type->tp_itemsize != PyTuple_Type.tp_itemsize || type->tp_dictoffset != 0)
        throw py::type_error("token_class must be a subclass of tuple that adds no fields, like a named tuple");
}

[[noreturn]] void refuse(const char* what) { throw py::value_error(std::string("token records: ") + what); }

py::object number(int32_t value) { return py::reinterpret_steal<py::object>(PyLong_FromLong(value)); }

// An entry of `texts`, looked up at use: allocating may collect garbage, and a finaliser
// could shorten the list meanwhile.
PyObject* text_at(const py::list& texts, int32_t index) {
    if (index < 0 || index >= PyList_GET_SIZE(texts.ptr())) refuse("a token names a text that is not there");
    PyObject* found = PyList_GET_ITEM(texts.ptr(), index);
    // Only a plain str: a token is untracked by the collector, so it may hold nothing that
    // could be part of a reference cycle.
    if (!PyUnicode_CheckExact(found)) throw py::type_error("the texts must be of type str");
    return Py_NewRef(found);
}

}  // namespace

AnyTuple token_records(const py::typing::Type<AnyTuple>& token_class, const py::str& text,
                       const py::bytes& sentences, const py::bytes& tokens, const py::typing::List<py::str>& texts) {
    check_token_class(token_class);
    check_str(text);
    const Records sentence_table(sentences, sentence_fields, "sentence");
    const Records token_table(tokens, token_fields, "token");
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    auto* type = reinterpret_cast<PyTypeObject*>(token_class.ptr());
    AnyTuple made(token_table.size());
    size_t position = 0;
    for (size_t s = 0; s < sentence_table.size(); ++s) {
        const int32_t first = sentence_table.at(s, 2), count = sentence_table.at(s, 3);
        if (first < 0 || count < 0 || static_cast<size_t>(first) != position ||
            static_cast<size_t>(count) > token_table.size() - position)
            refuse("the sentences do not cover the tokens in order");
        const py::object sentence = number(static_cast<int32_t>(s));
        for (size_t t = position; t < position + static_cast<size_t>(count); ++t) {
            const int32_t begin = token_table.at(t, 0), end = token_table.at(t, 1);
            if (begin < 0 || begin > end || end > length) refuse("a token's offsets lie outside the text");
            PyObject* fields[8] = {nullptr};
            py::object piece = py::reinterpret_steal<py::object>(PyUnicode_Substring(text.ptr(), begin, end));
            if (!piece) throw py::error_already_set();
            py::object begin_object = number(begin), end_object = number(end),
                       position_object = number(static_cast<int32_t>(t));
            if (!begin_object || !end_object || !position_object) throw py::error_already_set();
            py::object pos = py::reinterpret_steal<py::object>(text_at(texts, token_table.at(t, 2))),
                       lemma = py::reinterpret_steal<py::object>(text_at(texts, token_table.at(t, 3))),
                       stem = py::reinterpret_steal<py::object>(text_at(texts, token_table.at(t, 4)));
            fields[0] = piece.release().ptr();
            fields[1] = begin_object.release().ptr();
            fields[2] = end_object.release().ptr();
            fields[3] = pos.release().ptr();
            fields[4] = lemma.release().ptr();
            fields[5] = stem.release().ptr();
            fields[6] = position_object.release().ptr();
            fields[7] = Py_NewRef(sentence.ptr());
            PyObject* token = type->tp_alloc(type, 8);
            if (token == nullptr) {
                for (PyObject* field : fields) Py_DECREF(field);
                throw py::error_already_set();
            }
            for (Py_ssize_t f = 0; f < 8; ++f) PyTuple_SET_ITEM(token, f, fields[f]);
            // Of strs and ints only, a token can be in no reference cycle: the collector
            // would untrack it at its first pass anyway, after paying to look at it.
            PyObject_GC_UnTrack(token);
            PyTuple_SET_ITEM(made.ptr(), static_cast<Py_ssize_t>(t), token);
        }
        position += static_cast<size_t>(count);
    }
    if (position != token_table.size()) refuse("some tokens are in no sentence");
    return made;
}

}  // namespace kelvra_documents
