// The views read the records of their document, which never change once it has them: the
// indices a view holds stay valid for as long as it holds the document.
#include "token_views.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kelvra_documents {
namespace {

// Null until add_token_types has run. The new_ functions below allocate through these pointers,
// and the comparisons recognise their own kind by them.
PyTypeObject* token_type = nullptr;
PyTypeObject* tokens_type = nullptr;
PyTypeObject* iterator_type = nullptr;

// A Token holds no container and is never part of a reference cycle of its own making (its
// document never refers to tokens), so it is left out of the garbage collector, which would
// otherwise look at every token of every document read.
// Its part of speech, lemma and stem are members, taken from the document's cache of texts
// when the token is made: reading a member is the interpreter's fastest attribute access.
struct TokenObject {
    PyObject_HEAD
    DocumentObject* document;
    // Position in the document's token records. new_token stores it unchecked, and the getters
    // index with it directly.
    uint32_t index;
    // Owned references, released in token_dealloc.
    PyObject *pos, *lemma, *stem;
};

// Tokens are held by sentences, concepts and spans that the document keeps: a cycle, which
// the collector must see.
struct TokensObject {
    PyObject_HEAD
    DocumentObject* document;
    // Half-open and counted in the document's tokens, not in the view's: start 4 and stop 7 show
    // tokens 4, 5 and 6. start must not exceed stop, because tokens_count subtracts them unsigned.
    uint32_t start, stop;
};

// Holds the document itself and its own copy of the bounds, so it goes on working after the Tokens
// it came from is gone.
struct IteratorObject {
    PyObject_HEAD
    DocumentObject* document;
    uint32_t next, stop;
};

// An unchecked cast: the caller must already know the type, either because Python called the slot
// on its own type or because Py_TYPE was compared first.
template <class Object>
Object* as(PyObject* self) {
    return reinterpret_cast<Object*>(self);
}

// Needs no null check on the document: new_token sets it, and a Token has no clear slot that could
// drop it before deallocation.
const TokenRecord& record_of(PyObject* self) {
    const TokenObject* token = as<TokenObject>(self);
    return token->document->data->tokens[token->index];
}

// Deallocation for the types outside the collector. The type is read first because the object is
// gone after tp_free, and released last because each instance of a heap type holds a reference to
// it.
template <class Object>
void plain_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(as<Object>(self)->document);
    type->tp_free(self);
    Py_DECREF(type);
}

// Offsets count code points, as Python's own string indices do. Returns a new reference, or null
// with an exception set.
PyObject* substring(DocumentObject* document, uint32_t begin, uint32_t end) {
    return PyUnicode_Substring(document->text, begin, end);
}

// -- Token --------------------------------------------------------------------------------------

void token_dealloc(PyObject* self) {
    // Any of the three may be null here, when new_token gave up halfway; Py_CLEAR accepts that.
    TokenObject* token = as<TokenObject>(self);
    Py_CLEAR(token->pos);
    Py_CLEAR(token->lemma);
    Py_CLEAR(token->stem);
    plain_dealloc<TokenObject>(self);
}

PyObject* token_text(PyObject* self, void*) {
    const TokenRecord& token = record_of(self);
    return substring(as<TokenObject>(self)->document, token.begin, token.end);
}
PyObject* token_begin(PyObject* self, void*) { return PyLong_FromUnsignedLong(record_of(self).begin); }
PyObject* token_end(PyObject* self, void*) { return PyLong_FromUnsignedLong(record_of(self).end); }
PyObject* token_position(PyObject* self, void*) { return PyLong_FromUnsignedLong(as<TokenObject>(self)->index); }

uint32_t sentence_index_of(const TokenObject* token) {
    const auto& sentences = token->document->data->sentences;
    // The last sentence that starts at or before the token; sentences without tokens start
    // where the next one does, so it is never one of them.
    const auto after = std::upper_bound(sentences.begin(), sentences.end(), token->index,
                                        [](uint32_t index, const SentenceRecord& s) { return index < s.first_token; });
    // With first tokens 0, 3, 3, 5 and token 3, upper_bound stops at the sentence starting at 5,
    // position 3, and the result is 2: the later of the two starting at 3, which is the one
    // holding the token. The first sentence has to start at or before the token, or the
    // subtraction would wrap.
    return static_cast<uint32_t>(after - sentences.begin()) - 1;
}

PyObject* token_sentence_index(PyObject* self, void*) {
    return PyLong_FromUnsignedLong(sentence_index_of(as<TokenObject>(self)));
}

PyObject* token_whitespace(PyObject* self, void*) {
    const TokenObject* token = as<TokenObject>(self);
    const DocumentData& data = *token->document->data;
    const uint32_t end = data.tokens[token->index].end;
    // The last token has no successor, so the end of the text stands in for the next token's
    // begin.
    const uint32_t next = token->index + 1 < data.tokens.size() ? data.tokens[token->index + 1].begin : data.length;
    // If the next token begins before this one ends, max makes the range empty. For tokens at 0 to
    // 5 and 6 to 11, the first one's whitespace is the text from 5 to 6.
    return substring(token->document, end, std::max(end, next));
}

PyObject* token_document(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<PyObject*>(as<TokenObject>(self)->document));
}

PyObject* token_sentence(PyObject* self, void*) {
    // Goes through the document's Python attribute, so the result is whatever object that sequence
    // holds at the index, and an exception raised there passes on.
    PyObject* sentences = PyObject_GetAttrString(reinterpret_cast<PyObject*>(as<TokenObject>(self)->document),
                                                 "sentences");
    if (sentences == nullptr) return nullptr;
    PyObject* sentence = PySequence_GetItem(sentences, sentence_index_of(as<TokenObject>(self)));
    Py_DECREF(sentences);
    return sentence;
}

PyObject* token_upos(PyObject* self, void*) {
    // The document works out the tag from the token handed to it; nothing is stored in the token,
    // so each access makes the call again.
    return PyObject_CallMethod(reinterpret_cast<PyObject*>(as<TokenObject>(self)->document), "_upos_of", "O", self);
}

PyObject* token_repr(PyObject* self) {
    PyObject* text = token_text(self, nullptr);
    if (text == nullptr) return nullptr;
    const TokenObject* token = as<TokenObject>(self);
    const TokenRecord& record = record_of(self);
    // %R takes the repr of the strings, which quotes and escapes them. The text has to be made
    // first, as it is the one part that can fail before formatting.
    PyObject* repr = PyUnicode_FromFormat("Token(%R, begin=%u, end=%u, pos=%R, lemma=%R, position=%u)", text,
                                          record.begin, record.end, token->pos, token->lemma, token->index);
    Py_DECREF(text);
    return repr;
}

// Equal when they are the same token of the same document, or hold the same values: a
// document read again from its JSON or a file has tokens equal to the first's.
int same_token(const TokenObject* a, const TokenObject* b) {
    // Within one document the index alone decides, with no text built. Returns 1 for equal, 0 for
    // different and -1 with an exception set.
    if (a->document == b->document) return a->index == b->index;
    const DocumentData &x = *a->document->data, &y = *b->document->data;
    const TokenRecord &s = x.tokens[a->index], &t = y.tokens[b->index];
    // Text numbers are local to a document, so the texts they name are compared and not the
    // numbers. These checks come before the two substrings, which have to be allocated.
    if (a->index != b->index || s.begin != t.begin || s.end != t.end || x.texts[s.pos] != y.texts[t.pos] ||
        x.texts[s.lemma] != y.texts[t.lemma] || x.texts[s.stem] != y.texts[t.stem] ||
        sentence_index_of(a) != sentence_index_of(b))
        return 0;
    PyObject* first = substring(a->document, s.begin, s.end);
    PyObject* second = first == nullptr ? nullptr : substring(b->document, t.begin, t.end);
    // If either substring could not be made, the exception is already set and the answer is -1.
    const int same = second == nullptr ? -1 : PyUnicode_Compare(first, second) == 0;
    Py_XDECREF(first);
    Py_XDECREF(second);
    // PyUnicode_Compare returns -1 both for "less than" and for an error, so a result of 0 is only
    // trusted when no exception is pending.
    return same == 0 && PyErr_Occurred() ? -1 : same;
}

PyObject* token_richcompare(PyObject* self, PyObject* other, int op) {
    // An exact type test is enough, since the type does not allow subclasses. NotImplemented lets
    // Python try the other operand.
    if (Py_TYPE(other) != token_type) Py_RETURN_NOTIMPLEMENTED;
    const TokenObject *a = as<TokenObject>(self), *b = as<TokenObject>(other);
    if (op == Py_EQ || op == Py_NE) {
        const int same = same_token(a, b);
        if (same < 0) return nullptr;
        // One expression serves both operators: for different tokens same is 0, which gives False
        // for == and True for !=.
        return PyBool_FromLong(same == (op == Py_EQ));
    }
    // Ordered by place, among the tokens of one document.
    if (a->document != b->document) Py_RETURN_NOTIMPLEMENTED;
    // Indices follow the document's token order, so comparing them needs no record.
    Py_RETURN_RICHCOMPARE(a->index, b->index, op);
}

// Built only from values that same_token also compares, so equal tokens of two documents hash
// alike; a field left out of equality must not be added here. Index 2 with begin 6 and end 11
// gives 2000006 xor 49157 = 1983619.
Py_hash_t token_hash(PyObject* self) {
    const TokenRecord& token = record_of(self);
    Py_hash_t hash = static_cast<Py_hash_t>(as<TokenObject>(self)->index) * 1000003;
    hash ^= static_cast<Py_hash_t>(token.begin) * 8191 + token.end;
    // -1 is how a hash function reports an error to the interpreter, so that value is moved to -2.
    return hash == -1 ? -2 : hash;
}

// Pickled as its place in its document, which pickles itself.
PyObject* token_reduce(PyObject* self, PyObject*) {
    PyObject* operator_module = PyImport_ImportModule("operator");
    if (operator_module == nullptr) return nullptr;
    PyObject* getitem = PyObject_GetAttrString(operator_module, "getitem");
    Py_DECREF(operator_module);
    if (getitem == nullptr) return nullptr;
    // Unpickling calls operator.getitem(document, index), so the document must return its token
    // for an integer index. N hands over the getitem reference, while O takes a new one to the
    // document.
    return Py_BuildValue("(N(OI))", getitem, reinterpret_cast<PyObject*>(as<TokenObject>(self)->document),
                         as<TokenObject>(self)->index);
}

// No entry has a setter, so these attributes are read-only. Each value is computed from the
// records at every access, unlike the stored strings in token_members.
PyGetSetDef token_getset[] = {
    {"text", token_text, nullptr, PyDoc_STR("Its text: `document.text[token.begin:token.end]`."), nullptr},
    {"begin", token_begin, nullptr, PyDoc_STR("Offset of its first character in the document's text."), nullptr},
    {"end", token_end, nullptr, PyDoc_STR("Offset after its last character."), nullptr},
    {"upos", token_upos, nullptr,
     PyDoc_STR("The Universal POS tag (`NOUN`, `PROPN`, `VERB`, ...; `CONJ` resolved to `CCONJ` or `SCONJ`)."),
     nullptr},
    {"position", token_position, nullptr, PyDoc_STR("Position in the document's tokens, from 0."), nullptr},
    {"sentence_index", token_sentence_index, nullptr,
     PyDoc_STR("Position of its sentence in the document's sentences, from 0."), nullptr},
    {"sentence", token_sentence, nullptr, PyDoc_STR("The sentence it belongs to."), nullptr},
    {"whitespace", token_whitespace, nullptr,
     PyDoc_STR("The text between it and the next token, as written (after the last token: the rest of the text)."),
     nullptr},
    {"document", token_document, nullptr, PyDoc_STR("The document it belongs to."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The interpreter reads these straight from the struct at the given offsets. Py_T_OBJECT_EX raises
// AttributeError on a null member, which new_token never lets out.
PyMemberDef token_members[] = {
    {"pos", Py_T_OBJECT_EX, offsetof(TokenObject, pos), Py_READONLY,
     PyDoc_STR("Part of speech, the engine's own: `Noun Prop Verb Aux Adj Adv Det Pron Prep Conj Num Part Intj "
               "Punct Sym X`.")},
    {"lemma", Py_T_OBJECT_EX, offsetof(TokenObject, lemma), Py_READONLY, PyDoc_STR("Its dictionary form.")},
    {"stem", Py_T_OBJECT_EX, offsetof(TokenObject, stem), Py_READONLY,
     PyDoc_STR("Its stem, for matching word families.")},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef token_methods[] = {
    {"__reduce__", token_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot token_slots[] = {
    {Py_tp_doc, const_cast<char*>("A word or punctuation mark of a document: a view of the document's records, made "
                                  "when asked for.\n\nTwo tokens are equal when they hold the same values at the same "
                                  "place; tokens of one document are ordered by place.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(token_dealloc)},
    {Py_tp_getset, token_getset},
    {Py_tp_members, token_members},
    {Py_tp_methods, token_methods},
    {Py_tp_repr, reinterpret_cast<void*>(token_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(token_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(token_hash)},
    {0, nullptr},
};

// Instantiation from Python is barred because such an object would have no document, which the
// getters use unchecked. Without Py_TPFLAGS_HAVE_GC, instances must come from PyObject_New and not
// from the collector's allocator.
PyType_Spec token_spec = {"kelvra.Token", sizeof(TokenObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                          token_slots};

// -- Tokens -------------------------------------------------------------------------------------

int tokens_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as<TokensObject>(self)->document);
    // Instances of a heap type own a reference to it, so the collector has to be told of the type
    // as well.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Breaks a cycle by dropping the document while the view may still be reachable. From then on
// document is null, and each method that uses it has to allow for that.
int tokens_clear(PyObject* self) {
    Py_CLEAR(as<TokensObject>(self)->document);
    return 0;
}

void tokens_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracked before anything is released, so a collection started by dropping the document does
    // not visit a half-dismantled object.
    PyObject_GC_UnTrack(self);
    tokens_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// A view whose document was cleared by the collector is empty.
uint32_t tokens_count(const TokensObject* tokens) {
    return tokens->document == nullptr ? 0 : tokens->stop - tokens->start;
}

Py_ssize_t tokens_length(PyObject* self) { return tokens_count(as<TokensObject>(self)); }

PyObject* tokens_item(PyObject* self, Py_ssize_t index) {
    const TokensObject* tokens = as<TokensObject>(self);
    // No negative index is resolved here: PySequence_GetItem adds the length before calling this
    // slot. In a view of 4, -1 arrives as 3, while -5 arrives as -1 and is refused. A cleared view
    // has count 0 and so refuses every index.
    if (index < 0 || index >= static_cast<Py_ssize_t>(tokens_count(tokens))) {
        PyErr_SetString(PyExc_IndexError, "token index out of range");
        return nullptr;
    }
    return new_token(tokens->document, tokens->start + static_cast<uint32_t>(index));
}

PyObject* tokens_subscript(PyObject* self, PyObject* key) {
    const TokensObject* tokens = as<TokensObject>(self);
    const Py_ssize_t count = tokens_count(tokens);
    // Bounds come back relative to the view and are shifted by its start: [1:3] of a view starting
    // at 4 becomes tokens 5 and 6, still in the same document and not nested in this view.
    if (PySlice_Check(key)) {
        Py_ssize_t start = 0, stop = 0;
        if (!slice_bounds(key, count, "sequence of tokens", start, stop)) return nullptr;
        // With count 0 an empty slice still passes slice_bounds, but there is no document left to
        // make a view of.
        if (tokens->document == nullptr) return PyTuple_New(0);
        return new_tokens(tokens->document, tokens->start + static_cast<uint32_t>(start),
                          tokens->start + static_cast<uint32_t>(stop));
    }
    Py_ssize_t index = 0;
    if (!token_index(key, count, "sequence of tokens", index)) return nullptr;
    return new_token(tokens->document, tokens->start + static_cast<uint32_t>(index));
}

PyObject* tokens_iter(PyObject* self) {
    const TokensObject* tokens = as<TokensObject>(self);
    // A cleared view iterates as an empty tuple does, so the token iterator is given a real
    // document.
    if (tokens->document == nullptr) {
        PyObject* empty = PyTuple_New(0);
        PyObject* iterator = empty == nullptr ? nullptr : PyObject_GetIter(empty);
        Py_XDECREF(empty);
        return iterator;
    }
    return new_token_iterator(tokens->document, tokens->start, tokens->stop);
}

// Equal to any sequence of equal tokens, a tuple or a list of them included.
PyObject* tokens_richcompare(PyObject* self, PyObject* other, int op) {
    // Other kinds of sequence, and ordering operators, are left to the other operand.
    if ((op != Py_EQ && op != Py_NE) ||
        !(Py_TYPE(other) == tokens_type || PyTuple_Check(other) || PyList_Check(other)))
        Py_RETURN_NOTIMPLEMENTED;
    const Py_ssize_t count = tokens_length(self);
    // A tuple of its own keeps the items alive and their number fixed while comparing, even if
    // comparing them runs Python code that changes a list.
    PyObject* theirs = PySequence_Tuple(other);
    if (theirs == nullptr) return nullptr;
    // Different lengths settle the answer without making a token. Otherwise tokens are made one at
    // a time, up to the first difference.
    bool same = PyTuple_GET_SIZE(theirs) == count;
    for (Py_ssize_t i = 0; same && i < count; ++i) {
        PyObject* mine = tokens_item(self, i);
        // A token that could not be made counts as an error, the same as a comparison that raised.
        const int equal = mine == nullptr ? -1 : PyObject_RichCompareBool(mine, PyTuple_GET_ITEM(theirs, i), Py_EQ);
        Py_XDECREF(mine);
        if (equal < 0) {
            Py_DECREF(theirs);
            return nullptr;
        }
        same = equal == 1;
    }
    Py_DECREF(theirs);
    return PyBool_FromLong(same == (op == Py_EQ));
}

PyObject* tokens_repr(PyObject* self) {
    // The list is built through the sequence slots, so each token prints with its own repr.
    PyObject* list = PySequence_List(self);
    if (list == nullptr) return nullptr;
    PyObject* repr = PyUnicode_FromFormat("Tokens(%R)", list);
    Py_DECREF(list);
    return repr;
}

PyObject* tokens_document(PyObject* self, void*) {
    PyObject* document = reinterpret_cast<PyObject*>(as<TokensObject>(self)->document);
    // None once the collector has cleared the view.
    return Py_NewRef(document != nullptr ? document : Py_None);
}
PyObject* tokens_start(PyObject* self, void*) { return PyLong_FromUnsignedLong(as<TokensObject>(self)->start); }
PyObject* tokens_stop(PyObject* self, void*) { return PyLong_FromUnsignedLong(as<TokensObject>(self)->stop); }

PyGetSetDef tokens_getset[] = {
    {"document", tokens_document, nullptr, PyDoc_STR("The document of the tokens."), nullptr},
    {"start", tokens_start, nullptr, PyDoc_STR("Position of the first token in the document's tokens."), nullptr},
    {"stop", tokens_stop, nullptr, PyDoc_STR("Position after the last token."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The sequence and mapping slots are both filled: C callers of PySequence_GetItem reach
// tokens_item, while view[key] goes to tokens_subscript, which also takes slices. Hashing is
// refused because a view can equal a list, which has no hash.
PyType_Slot tokens_slots[] = {
    {Py_tp_doc, const_cast<char*>("A run of a document's tokens: a sequence of `Token`, equal to any sequence of "
                                  "equal tokens.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(tokens_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(tokens_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(tokens_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(tokens_iter)},
    {Py_tp_getset, tokens_getset},
    {Py_tp_repr, reinterpret_cast<void*>(tokens_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(tokens_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_sq_length, reinterpret_cast<void*>(tokens_length)},
    {Py_sq_item, reinterpret_cast<void*>(tokens_item)},
    {Py_mp_length, reinterpret_cast<void*>(tokens_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(tokens_subscript)},
    {0, nullptr},
};

// Py_TPFLAGS_HAVE_GC goes with the traverse and clear slots and with PyObject_GC_New in
// new_tokens; these must change together. Py_TPFLAGS_SEQUENCE lets a view match sequence patterns
// in a match statement.
PyType_Spec tokens_spec = {"kelvra.Tokens", sizeof(TokensObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                               Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_SEQUENCE,
                           tokens_slots};

// -- iterator -----------------------------------------------------------------------------------

PyObject* iterator_next(PyObject* self) {
    IteratorObject* iterator = as<IteratorObject>(self);
    // Null without an exception is how tp_iternext says that it is finished.
    if (iterator->document == nullptr || iterator->next >= iterator->stop) return nullptr;
    return new_token(iterator->document, iterator->next++);
}

PyType_Slot iterator_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(plain_dealloc<IteratorObject>)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {0, nullptr},
};

PyType_Spec iterator_spec = {"kelvra._documents.TokenIterator", sizeof(IteratorObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                             iterator_slots};

// The message must use %R, %s and %zd in that order, for key, of and count; the parameters here
// come in a different order. The format is not checked at compile time.
PyObject* index_error(const char* message, PyObject* key, Py_ssize_t count, const char* of) {
    PyErr_Format(PyExc_IndexError, message, key, of, count);
    return nullptr;
}

}  // namespace

// Has to succeed before the first token, view or iterator is made. Returns false with the Python
// exception left set.
bool add_token_types(PyObject* module) {
    token_type = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &token_spec, nullptr));
    tokens_type = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &tokens_spec, nullptr));
    iterator_type = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &iterator_spec, nullptr));
    if (token_type == nullptr || tokens_type == nullptr || iterator_type == nullptr) return false;
    // The module keeps one reference of each; these pointers borrow it.
    return PyModule_AddType(module, token_type) == 0 && PyModule_AddType(module, tokens_type) == 0 &&
           PyModule_AddType(module, iterator_type) == 0;
}

// PyObject_New takes the reference to a heap type that its instances hold.
PyObject* new_token(DocumentObject* document, uint32_t index) {
    // PyObject_New leaves the fields after the header uninitialised, so each one must be set
    // before the token can be released. The index must already be known to lie within the
    // document's tokens.
    TokenObject* token = PyObject_New(TokenObject, token_type);
    if (token == nullptr) return nullptr;
    token->document = reinterpret_cast<DocumentObject*>(Py_NewRef(reinterpret_cast<PyObject*>(document)));
    token->index = index;
    const TokenRecord& record = document->data->tokens[index];
    token->pos = string_at(document, record.pos);
    // After a failure the remaining members are set to null instead of being looked up. That keeps
    // the first exception, and leaves token_dealloc no uninitialised pointer.
    token->lemma = token->pos == nullptr ? nullptr : string_at(document, record.lemma);
    token->stem = token->lemma == nullptr ? nullptr : string_at(document, record.stem);
    if (token->stem == nullptr) {
        Py_DECREF(token);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(token);
}

// Both bounds are positions in the document's tokens, with start at most stop; neither is checked
// here.
PyObject* new_tokens(DocumentObject* document, uint32_t start, uint32_t stop) {
    TokensObject* tokens = PyObject_GC_New(TokensObject, tokens_type);
    if (tokens == nullptr) return nullptr;
    tokens->document = reinterpret_cast<DocumentObject*>(Py_NewRef(reinterpret_cast<PyObject*>(document)));
    tokens->start = start;
    tokens->stop = stop;
    // Tracked only once the fields are filled, because the collector may traverse the object from
    // this point on.
    PyObject_GC_Track(tokens);
    return reinterpret_cast<PyObject*>(tokens);
}

// An empty range, with start equal to stop, is fine: the first iterator_next ends it.
PyObject* new_token_iterator(DocumentObject* document, uint32_t start, uint32_t stop) {
    IteratorObject* iterator = PyObject_New(IteratorObject, iterator_type);
    if (iterator == nullptr) return nullptr;
    iterator->document = reinterpret_cast<DocumentObject*>(Py_NewRef(reinterpret_cast<PyObject*>(document)));
    iterator->next = start;
    iterator->stop = stop;
    return reinterpret_cast<PyObject*>(iterator);
}

// Turns a Python index into one from 0 to count - 1. With count 4, -1 becomes 3 and -4 becomes 0,
// while 4 and -5 raise IndexError. On false an exception is set and index is not to be used.
bool token_index(PyObject* key, Py_ssize_t count, const char* of, Py_ssize_t& index) {
    if (!PyIndex_Check(key)) {
        PyErr_Format(PyExc_TypeError, "tokens are indexed by integers or slices, not %.200s", Py_TYPE(key)->tp_name);
        return false;
    }
    // With a null exception argument, an integer too large for Py_ssize_t is clamped instead of
    // raising OverflowError, so it ends in the range error below.
    index = PyNumber_AsSsize_t(key, nullptr);
    // -1 is also a valid index, so only a pending exception tells a failed conversion apart.
    if (index == -1 && PyErr_Occurred()) return false;
    if (index < -count || index >= count) {
        index_error("token index %R is out of range for a %s of %zd tokens", key, count, of);
        return false;
    }
    if (index < 0) index += count;
    return true;
}

// Stricter than Python's own slices: a bound outside the sequence raises instead of being cut.
// With count 4, [1:] gives 1 and 4, [-2:] gives 2 and 4, and [0:5] raises IndexError.
bool slice_bounds(PyObject* key, Py_ssize_t count, const char* of, Py_ssize_t& start, Py_ssize_t& stop) {
    Py_ssize_t step = 1;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0) return false;
    // A view is one unbroken run held as start and stop, so it has no way to express a step.
    if (step != 1) {
        PyErr_SetString(PyExc_ValueError, "a slice of tokens takes every token: its step must be 1");
        return false;
    }
    // Unpacked, a bound left out is at the far end of the Py_ssize_t range: it stays within.
    auto beyond = [count](Py_ssize_t bound) {
        // count itself is allowed, being the end of a full slice.
        return bound != PY_SSIZE_T_MIN && bound != PY_SSIZE_T_MAX && (bound < -count || bound > count);
    };
    if (beyond(start) || beyond(stop)) {
        index_error("the slice %R reaches beyond a %s of %zd tokens", key, count, of);
        return false;
    }
    // Adds count to negative bounds and brings an open stop down to count.
    PySlice_AdjustIndices(count, &start, &stop, step);
    // A reversed slice such as [3:1] becomes the empty range 3 to 3, which keeps the unsigned stop
    // - start of a view from wrapping.
    stop = std::max(start, stop);
    return true;
}

}  // namespace kelvra_documents
