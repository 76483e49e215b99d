// Tokens as Python records: the packed token records of a result made into instances of a
// tuple class (kelvra.Token), the costliest part of reading a document, done in one C loop.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

namespace kelvra_documents {

// pybind11's str also takes bytes; a text must be a str.
inline void check_str(const pybind11::handle& text) {
    if (!PyUnicode_Check(text.ptr())) throw pybind11::type_error("the text must be a str");
}

// Instances of `token_class` (a subclass of tuple that adds no fields), one a token:
// (text, begin, end, pos, lemma, stem, position, sentence index). Refuses, with ValueError
// or TypeError, records that do not fit `text`, `texts` or each other.
using AnyTuple = pybind11::typing::Tuple<pybind11::object, pybind11::ellipsis>;
AnyTuple token_records(const pybind11::typing::Type<AnyTuple>& token_class, const pybind11::str& text,
                       const pybind11::bytes& sentences, const pybind11::bytes& tokens,
                       const pybind11::typing::List<pybind11::str>& texts);

}  // namespace kelvra_documents
