// One analysed document as one self-contained, versioned block of bytes: what a pickled
// kelvra.Document holds and what is sent between processes. Plain C++, no Python.
//
// The block begins with the format version as a varint, so that a block of another version
// is refused with both versions named. Then, all integers unsigned LEB128 varints and all strings a varint
// byte count and their UTF-8 bytes:
//   version, text, id, language, language_source,
//   pool: count, then the texts that records name explicitly, most used first,
//   counts of sentences, tokens, concepts and the attributes the concepts hold,
//   sentences: begin (signed, from the previous sentence's end), length, tokens, concepts,
//   tokens: begin (signed, from the previous token's end), length, part of speech,
//           lemma and stem (below 16: the token's own text, cut short by code / 2 bytes
//           and ASCII-lowercased if the code is odd; else pool entry + 16),
//   concepts, sentence by sentence: first token (signed, from the sentence's first),
//           token count, begin (signed, from the first token's begin, or the sentence's
//           begin when it has no tokens), end (signed, from the last token's end, or the
//           concept's begin), uri, attribute count, then (name, value) of each attribute.
// "Signed" fields are zigzag-coded differences taken modulo 2^32, so every value has a
// form and small differences take one byte. The text's length in code points is not stored
// but counted from the text. first_token, first_concept, sentence and first_attribute are
// implied by the order of the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "document_data.h"

namespace kelvra_documents {

constexpr uint32_t document_format_version = 1;

// A block that is not one this version can read; offset() is the byte of the block at which
// reading failed (the block's size for records that contradict each other).
class MalformedDocument : public std::runtime_error {
public:
    MalformedDocument(size_t offset, const std::string& message);
    size_t offset() const noexcept { return offset_; }

private:
    size_t offset_;
};

// Throws InconsistentDocument if check_consistent refuses `document` or `utf8_text` does not
// have document.length code points, std::invalid_argument if the text or any string the
// block would hold is not valid UTF-8 (they all become Python str when decoded).
std::string encode_document(const DocumentData& document, std::string_view utf8_text);

struct DecodedDocument {
    std::string text;
    DocumentData data;
};

// Every observable value comes back equal: each record's offsets and the texts its indices
// name. The numbering of the pool may differ, and so may attributes that no concept names.
// Throws MalformedDocument for anything but a complete block that passes check_consistent.
DecodedDocument decode_document(std::string_view block);

}  // namespace kelvra_documents
