// The document block: its layout is described in document_codec.h.
#include "document_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kelvra_documents {

MalformedDocument::MalformedDocument(size_t offset, const std::string& message)
    : std::runtime_error(message + " (at byte " + std::to_string(offset) + " of the block)"), offset_(offset) {}

namespace {

constexpr size_t npos = std::string_view::npos;
// Marks an empty slot in TextPool, so no text may have this index.
constexpr uint32_t no_index = std::numeric_limits<uint32_t>::max();

// The fewest bytes each record can take in a block: the bound against which counts are
// checked before anything is reserved for them.
constexpr uint64_t min_sentence_bytes = 4, min_token_bytes = 5, min_concept_bytes = 6, min_attribute_bytes = 2;

// A lemma or stem is mostly the token's own text or its ASCII lowercase, or one of them
// cut short by a few bytes ("hospitals": "hospital", "hospit"), which costs no pool entry:
// codes below first_pool_code are (bytes cut) * 2 + (1 if lowercased).
constexpr uint32_t max_cut = 7;
// This comes to 16: codes 0 to 15 hold a cut and a case flag, and pool entry k is written as 16 +
// k. "hospital" from "Hospitals" is one byte cut and lowercased, so its code is 3.
constexpr uint32_t first_pool_code = 2 * (max_cut + 1);

// Differences modulo 2^32, zigzag-coded so that small steps back stay small too.
inline uint32_t zigzag(uint32_t difference) {
    // Read as signed, a difference of -1 becomes code 1 and +1 becomes code 2, one byte each as a
    // varint. Written unsigned, -1 would be 0xFFFFFFFF and take five.
    const int32_t value = int32_t(difference);
    return (uint32_t(value) << 1) ^ uint32_t(value >> 31);
}
// The low bit is the sign: code 3 gives 1 ^ 0xFFFFFFFF, which is -2 modulo 2^32, so adding it to
// an unsigned anchor steps back by two.
inline uint32_t unzigzag(uint32_t code) { return (code >> 1) ^ (0u - (code & 1u)); }

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points past U+10FFFF included), or npos; counts code points.
size_t invalid_utf8_at(std::string_view text, uint64_t& code_points) {
    // The count is stored only when the whole text is valid; on a fault the caller's variable
    // keeps its old value.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    uint64_t count = 0;
    while (i < n) {
        // Most text is ASCII: eight bytes at a time while it lasts.
        while (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            // A high bit in any of the eight bytes means one of them is not ASCII. The outer loop
            // then takes a single character and tries eight bytes again.
            if (word & 0x8080808080808080ull) break;
            i += 8;
            count += 8;
        }
        if (i == n) break;
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            ++i;
            ++count;
            continue;
        }
        size_t length;
        // The second byte's range carries the special cases of certain lead bytes; the third and
        // fourth bytes have the full range 80 to BF whatever the lead.
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 could only begin overlong forms, and 80 to BF only continue a sequence, so
        // both fall through to the refusal.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return i;
        }
        // The length is tested first, so the reads after it stay inside the text. What is returned
        // is the offset of the lead byte, not of the byte that broke the sequence.
        if (n - i < length || s[i + 1] < low || s[i + 1] > high) return i;
        for (size_t k = 2; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
        }
        i += length;
        ++count;
    }
    code_points = count;
    return npos;
}

// Copying lets `p` have any alignment. The value depends on the host's byte order, so it serves
// for comparing and hashing in memory and is not written to a block.
inline uint64_t load64(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}
inline uint64_t load32(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Byte offsets of code points in valid UTF-8. Tokens mostly come in text order, so a cursor
// serves them; checkpoints every 64 code points bound the walk for any other order, which a
// hostile block may choose.
class CodePointOffsets {
public:
    // As many bytes as code points means that each takes one byte, so offsets equal code points
    // and no table is needed. `text` must be valid UTF-8, outlive this object and have exactly
    // `length` code points: the walk below has no other bound.
    CodePointOffsets(std::string_view text, uint32_t length) : text_(text), ascii_(text.size() == length) {
        if (ascii_) return;
        checkpoints_.reserve(length / stride + 1);
        size_t byte = 0;
        // The checkpoint is stored before the end is tested, so a text of 128 code points has
        // entries for 0, 64 and 128, and byte(128) finds its own.
        for (uint32_t point = 0;; ++point) {
            if (point % stride == 0) checkpoints_.push_back(byte);
            if (point == length) break;
            byte += sequence_length(byte);
        }
    }

    // `point` <= the text's length.
    size_t byte(uint32_t point) {
        if (ascii_) return point;
        // A step back, or one of 64 or more ahead, restarts at a checkpoint: going from 10 to 200
        // resumes at 192 and walks 8. No call walks more than 63 characters.
        if (point < cursor_point_ || point - cursor_point_ >= stride) {
            cursor_point_ = point - point % stride;
            cursor_byte_ = checkpoints_[point / stride];
        }
        while (cursor_point_ < point) {
            cursor_byte_ += sequence_length(cursor_byte_);
            ++cursor_point_;
        }
        return cursor_byte_;
    }

private:
    static constexpr uint32_t stride = 64;

    // Judges by the lead byte alone, which holds only for validated text and for an offset where a
    // character begins.
    size_t sequence_length(size_t byte) const {
        // Branches, not arithmetic: predicted, they let the walk run ahead of its loads.
        const auto lead = static_cast<unsigned char>(text_[byte]);
        return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }

    std::string_view text_;
    bool ascii_;
    std::vector<size_t> checkpoints_;
    uint32_t cursor_point_ = 0;
    size_t cursor_byte_ = 0;
};

// Equality of the short texts that words are, without a call to memcmp for each.
inline bool same_text(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    // Two loads that may overlap cover every length from 8 to 16: for 11 bytes they read bytes 0
    // to 7 and 3 to 10.
    if (n >= 8 && n <= 16) {
        return load64(a.data()) == load64(b.data()) && load64(a.data() + n - 8) == load64(b.data() + n - 8);
    }
    // The same with four-byte loads: for 5 bytes they read bytes 0 to 3 and 1 to 4.
    if (n >= 4 && n < 8) {
        return load32(a.data()) == load32(b.data()) && load32(a.data() + n - 4) == load32(b.data() + n - 4);
    }
    if (n < 4) {
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// Only A to Z are folded, so lengths never change and the bytes of longer characters stay as they
// are. Decoding applies the same ascii_lower, which is what makes the lowercase flag reversible.
bool equals_ascii_lowercase(std::string_view form, std::string_view text) {
    if (form.size() != text.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        if (ascii_lower(form[i]) != text[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Encoding

class Writer {
public:
    // The string is sized ahead and used_ marks how much of it is written, so writes need no
    // append; finish() cuts off the rest.
    explicit Writer(size_t expected) { out_.resize(expected); }

    // Room for `n` more bytes; varint() and raw() write only into room made so.
    void reserve(size_t n) {
        if (out_.size() - used_ < n) [[unlikely]] grow(n);
    }
    // Seven bits a byte, lowest first, with the high bit set on all but the last: 300 is written
    // as AC 02. A value takes at most five bytes.
    void varint(uint32_t value) {
        auto* p = reinterpret_cast<unsigned char*>(out_.data()) + used_;
        while (value >= 0x80) {
            *p++ = static_cast<unsigned char>(value | 0x80);
            value >>= 7;
        }
        *p++ = static_cast<unsigned char>(value);
        used_ = size_t(p - reinterpret_cast<unsigned char*>(out_.data()));
    }
    // Five bytes are the longest length prefix. The cast loses nothing because encode_document
    // passes each string through require_utf8 first, which refuses sizes past 32 bits.
    void string(std::string_view s) {
        reserve(5 + s.size());
        varint(uint32_t(s.size()));
        if (!s.empty()) std::memcpy(out_.data() + used_, s.data(), s.size());
        used_ += s.size();
    }
    std::string finish() {
        out_.resize(used_);
        // The buffer is moved out, so the writer is spent after this.
        return std::move(out_);
    }

private:
    // Doubling keeps the number of copies low as the block grows; the other bound covers a single
    // string larger than that.
    [[gnu::noinline]] void grow(size_t n) { out_.resize(std::max(out_.size() * 2, used_ + n)); }

    std::string out_;
    size_t used_ = 0;
};

// `name` is called only to word a refusal.
template <typename Name>
void require_utf8(std::string_view text, const Name& name, uint64_t* counted = nullptr) {
    uint64_t code_points = 0;
    const size_t bad = invalid_utf8_at(text, code_points);
    if (bad != npos) {
        throw std::invalid_argument(std::string(name()) + " is not valid UTF-8 (byte " + std::to_string(bad) + ")");
    }
    // Lengths are written as 32-bit varints, and a longer text would have its length cut short.
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument(std::string(name()) + " is longer than 2^32 - 1 bytes");
    }
    if (counted) *counted = code_points;
}

// Gives the code that derives `text` from the token's `form`, or first_pool_code when none does;
// the caller adds the pool place later. For "Needed" and "need" the cut is 2, the prefix "Need"
// differs, its lowercase agrees, and the code is 5.
uint32_t text_code(std::string_view text, std::string_view form) {
    // A longer text is ruled out first, because the subtraction after it is unsigned and would
    // wrap.
    if (text.size() > form.size() || form.size() - text.size() > max_cut) return first_pool_code;
    const auto cut = uint32_t(form.size() - text.size());
    const std::string_view prefix = form.substr(0, text.size());
    // A valid UTF-8 text equal to a prefix of the form ends where one of its characters does.
    if (same_text(prefix, text)) return cut * 2;
    if (equals_ascii_lowercase(prefix, text)) return cut * 2 + 1;
    return first_pool_code;
}

}  // namespace

// Checks the document, counts how often each text must be named, then writes the version, the
// strings, the pool, the counts, the sentences, the tokens and the concepts with their attributes.
// decode_document reads in this very order and measures from the same anchors, so a change to
// either must be made in both.
std::string encode_document(const DocumentData& document, std::string_view utf8_text) {
    // Comes first because the loops below index texts, tokens, concepts and attributes by the
    // records' own numbers without testing them.
    check_consistent(document);
    uint64_t code_points = 0;
    require_utf8(utf8_text, [] { return "the text"; }, &code_points);
    // CodePointOffsets walks exactly document.length code points, so a length that disagrees with
    // the text would send it past the end or leave it short.
    if (code_points != document.length) {
        throw InconsistentDocument("the text has " + std::to_string(code_points) +
                                   " characters, but the document's length is " + std::to_string(document.length));
    }
    require_utf8(document.id, [] { return "the document's id"; });
    require_utf8(document.language, [] { return "the document's language"; });
    require_utf8(document.language_source, [] { return "the document's language source"; });

    const auto& tokens = document.tokens;
    const auto& texts = document.texts;

    // Which texts records name explicitly, and how often: the pool holds only those, most
    // used first, so that the common ones take one byte.
    CodePointOffsets offsets(utf8_text, document.length);
    // Neither code exceeds 16 at this stage, so a byte each is enough. Pool places do not exist
    // yet; they are added when the tokens are written.
    std::vector<uint16_t> codes(tokens.size());  // lemma code | stem code << 8
    std::vector<uint32_t> uses(texts.size());
    for (size_t t = 0; t < tokens.size(); ++t) {
        const TokenRecord& token = tokens[t];
        const size_t begin = offsets.byte(token.begin);
        const std::string_view form = utf8_text.substr(begin, offsets.byte(token.end) - begin);
        const uint32_t lemma = text_code(texts[token.lemma], form);
        const uint32_t stem = text_code(texts[token.stem], form);
        codes[t] = uint16_t(lemma | stem << 8);
        // A part of speech is always named through the pool, while a lemma or stem counts only
        // when the token's form cannot give it.
        ++uses[token.pos];
        if (lemma == first_pool_code) ++uses[token.lemma];
        if (stem == first_pool_code) ++uses[token.stem];
    }
    uint64_t attribute_total = 0;
    for (const ConceptRecord& concept_record : document.concepts) {
        ++uses[concept_record.uri];
        for (uint32_t a = 0; a < concept_record.attribute_count; ++a) {
            const AttributeRecord& attribute = document.attributes[concept_record.first_attribute + a];
            ++uses[attribute.name];
            ++uses[attribute.value];
        }
        // Summed in 64 bits so that the test below sees the true total. It counts what the concept
        // loop will write, which is the number the decoder compares with.
        attribute_total += concept_record.attribute_count;
    }
    if (attribute_total > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("the concepts name more than 2^32 - 1 attributes in all");
    }
    std::vector<uint32_t> pool;
    // A text that is only ever derived from token forms has no uses and stays out of the block.
    for (uint32_t i = 0; i < texts.size(); ++i) {
        if (uses[i]) pool.push_back(i);
    }
    // Equal counts are ordered by index, since std::sort leaves equal elements in no fixed order
    // and the same document should give the same bytes.
    std::sort(pool.begin(), pool.end(),
              [&](uint32_t a, uint32_t b) { return uses[a] != uses[b] ? uses[a] > uses[b] : a < b; });
    // The counts are finished with once the pool is sorted, so their vector is used again. Texts
    // outside the pool keep 0, but no record looks them up.
    std::vector<uint32_t>& pool_code = uses;  // each text's place in the pool, from here on
    // With uses of 3, 0 and 9 the pool is 2, 0, and the places become 1, 0, 0.
    for (uint32_t k = 0; k < pool.size(); ++k) pool_code[pool[k]] = k;

    // Ordinary prose comes out at about twice its text; a little more is reserved than that.
    Writer out(utf8_text.size() * 2 + tokens.size() * 2 + 64);
    // Room is made at five bytes for each varint that follows, the longest one can be, here and in
    // every loop below. Adding a field to a record means raising its reserve.
    out.reserve(5);
    out.varint(document_format_version);
    out.string(utf8_text);
    out.string(document.id);
    out.string(document.language);
    out.string(document.language_source);
    out.reserve(5);
    out.varint(uint32_t(pool.size()));
    for (uint32_t index : pool) {
        // Only texts that are written are tested; those derived from tokens come from the text
        // already tested above.
        require_utf8(texts[index], [&] { return "text " + std::to_string(index) + " of the document's texts"; });
        out.string(texts[index]);
    }
    out.reserve(20);
    out.varint(uint32_t(document.sentences.size()));
    out.varint(uint32_t(tokens.size()));
    out.varint(uint32_t(document.concepts.size()));
    out.varint(uint32_t(attribute_total));

    uint32_t previous_end = 0;
    for (const SentenceRecord& sentence : document.sentences) {
        out.reserve(20);
        // A sentence that begins before the last one ended makes the subtraction wrap, which
        // zigzag reads as a step back. A gap of 2 is written as 4.
        out.varint(zigzag(sentence.begin - previous_end));
        out.varint(sentence.end - sentence.begin);
        // Only the counts are written: the decoder finds each sentence's first token and first
        // concept by adding up the counts before it.
        out.varint(sentence.token_count);
        out.varint(sentence.concept_count);
        previous_end = sentence.end;
    }

    // Token positions are measured from 0 again, not from where the last sentence ended.
    previous_end = 0;
    for (size_t t = 0; t < tokens.size(); ++t) {
        const TokenRecord& token = tokens[t];
        const uint32_t lemma = codes[t] & 0xFFu, stem = codes[t] >> 8;
        out.reserve(25);
        // A token one space after the last gives a difference of 1, written as 2; one that touches
        // it gives 0.
        out.varint(zigzag(token.begin - previous_end));
        out.varint(token.end - token.begin);
        out.varint(pool_code[token.pos]);
        // Adding 16 keeps pool places apart from derived codes. Places 0 to 111 still fit one
        // byte, as 16 + 111 is 127.
        out.varint(lemma == first_pool_code ? first_pool_code + pool_code[token.lemma] : lemma);
        out.varint(stem == first_pool_code ? first_pool_code + pool_code[token.stem] : stem);
        previous_end = token.end;
    }

    // check_consistent made the concepts run sentence by sentence, in order.
    for (const SentenceRecord& sentence : document.sentences) {
        for (uint32_t c = 0; c < sentence.concept_count; ++c) {
            const ConceptRecord& concept_record = document.concepts[sentence.first_concept + c];
            const uint32_t token_count = concept_record.token_end - concept_record.first_token;
            // A concept is measured from the edges of its tokens, so one that covers them exactly
            // writes two zeros. Without tokens there is no last token to index: its begin is
            // measured from the sentence and its end from its own begin.
            const uint32_t begin_anchor = token_count ? tokens[concept_record.first_token].begin : sentence.begin;
            const uint32_t end_anchor = token_count ? tokens[concept_record.token_end - 1].end : concept_record.begin;
            out.reserve(30);
            // Counted from the sentence's first token, which keeps the number small late in a long
            // document; zigzag allows a token before the sentence as well.
            out.varint(zigzag(concept_record.first_token - sentence.first_token));
            out.varint(token_count);
            out.varint(zigzag(concept_record.begin - begin_anchor));
            out.varint(zigzag(concept_record.end - end_anchor));
            out.varint(pool_code[concept_record.uri]);
            out.varint(concept_record.attribute_count);
            // The attributes follow their concept directly and first_attribute is not written, so
            // the decoder numbers them in the order they appear here.
            for (uint32_t a = 0; a < concept_record.attribute_count; ++a) {
                const AttributeRecord& attribute = document.attributes[concept_record.first_attribute + a];
                out.reserve(10);
                out.varint(pool_code[attribute.name]);
                out.varint(pool_code[attribute.value]);
            }
        }
    }
    return out.finish();
}

// ---------------------------------------------------------------------------------------
// Decoding

namespace {

// What is being read, for messages: a record's field ("token 12's stem") or a field of the
// block's own ("the text").
struct Place {
    const char* record;  // nullptr for the block's own fields
    uint64_t index;
    const char* field;

    // The words are put together only for a refusal. A Place itself holds two pointers and a
    // number, so building one for each value read costs no allocation.
    std::string name() const {
        if (!record) return field;
        // An empty field stands for the record as a whole, as in "pool text 3".
        if (!*field) return record_name();
        return std::string(record) + " " + std::to_string(index) + "'s " + field;
    }
    std::string record_name() const { return std::string(record) + " " + std::to_string(index); }
};

class Reader {
public:
    explicit Reader(std::string_view block)
        : begin_(reinterpret_cast<const unsigned char*>(block.data())), at_(begin_), end_(begin_ + block.size()) {}

    // Counted from the start of the block, which is what MalformedDocument reports.
    size_t offset() const { return size_t(at_ - begin_); }
    size_t left() const { return size_t(end_ - at_); }

    uint32_t varint(const Place& place) {
        // Values below 128 are read here; a longer one, or the end of the block, goes to the slow
        // path, which words the refusal.
        if (at_ != end_ && *at_ < 0x80) return *at_++;
        return varint_slow(place);
    }

    std::string_view bytes(size_t count, const Place& place, size_t field_offset) {
        // The count is compared with the bytes left rather than added to the pointer, which could
        // run past the block. A refusal points at `field_offset`, where the field's length began.
        if (count > left()) fail(field_offset, "the block ends inside " + place.name());
        std::string_view result(reinterpret_cast<const char*>(at_), count);
        at_ += count;
        return result;
    }

    // A string that becomes a Python str: valid UTF-8 only.
    std::string_view utf8(const Place& place, uint64_t* counted = nullptr) {
        const size_t start = offset();
        const uint32_t size = varint(place);
        const std::string_view text = bytes(size, place, start);
        uint64_t code_points = 0;
        const size_t bad = invalid_utf8_at(text, code_points);
        // The text's own place in the block is added to the fault's place in the text, so the
        // message names the byte itself.
        if (bad != npos) fail(size_t(reinterpret_cast<const unsigned char*>(text.data()) - begin_) + bad,
                              place.name() + " is not valid UTF-8");
        if (counted) *counted = code_points;
        return text;
    }

    [[noreturn]] static void fail(size_t offset, const std::string& message) {
        throw MalformedDocument(offset, message);
    }

private:
    [[gnu::noinline]] uint32_t varint_slow(const Place& place) {
        const size_t start = offset();
        uint32_t value = 0;
        // Five bytes at most, at shifts 0, 7, 14, 21 and 28. AC 02 gives 0x2C, then 2 << 7,
        // together 300.
        for (int shift = 0; shift < 35; shift += 7) {
            if (at_ == end_) fail(start, "the block ends inside " + place.name());
            const unsigned char byte = *at_++;
            // The fifth byte holds the top 4 bits; anything more does not fit.
            if (shift == 28 && byte > 0x0F) break;
            value |= uint32_t(byte & 0x7F) << shift;
            if (byte < 0x80) return value;
        }
        fail(start, place.name() + " does not fit in 32 bits");
    }

    const unsigned char* begin_;
    const unsigned char* at_;
    const unsigned char* end_;
};

inline uint64_t mix(uint64_t a, uint64_t b) {
    // The halves of the full product are folded together, so the low bits, which choose the slot,
    // also depend on the high half.
    const __uint128_t product = __uint128_t(a) * b;
    return uint64_t(product) ^ uint64_t(product >> 64);
}

// Most texts are words of a few bytes: those are read in at most two loads, with no loop
// and no byte-wise tail.
inline uint64_t hash_text(std::string_view text) {
    constexpr uint64_t k0 = 0x9E3779B97F4A7C15ull, k1 = 0xC2B2AE3D27D4EB4Full;
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t a, b;
    if (n <= 16) {
        if (n >= 8) {
            a = load64(p);
            b = load64(p + n - 8);
        } else if (n >= 4) {
            a = load32(p);
            b = load32(p + n - 4);
        } else if (n > 0) {
            // First, middle and last byte cover every text of one to three bytes; in a shorter one
            // some byte is simply read twice.
            a = uint64_t(uint8_t(p[0])) << 16 | uint64_t(uint8_t(p[n / 2])) << 8 | uint8_t(p[n - 1]);
            b = 0;
        } else {
            a = b = 0;
        }
    } else {
        uint64_t h = k1;
        size_t i = 0;
        // Whole steps of 16 bytes, then the last 16 once more even where they overlap: for 20
        // bytes the loop reads 0 to 15, and `a` and `b` read 4 to 19.
        for (; i + 16 <= n; i += 16) h = mix(load64(p + i) ^ k0, load64(p + i + 8) ^ h);
        a = load64(p + n - 16) ^ h;
        b = load64(p + n - 8);
    }
    // The length goes in because the loads alone cannot tell "a" from "aa": both give the same
    // three bytes above.
    return mix(a ^ k0, b ^ k1 ^ n);
}

// The decoded document's texts, each once: explicit pool entries and the token forms and
// lowercase forms that lemmas and stems name by code. Open addressing over views of the
// texts kept where they do not move (the block, the decoded text, or an arena for lowercase
// forms): the strings of the document's own vector move when it grows, and reading them
// back for each probe costs more than a compact array of views.
class TextPool {
public:
    // `texts` must be empty here, since an index serves both it and views_. The capacity is a
    // power of two so that a mask can wrap the probe.
    TextPool(std::vector<std::string>& texts, size_t expected) : texts_(texts) {
        size_t capacity = 64;
        while (capacity < expected * 2) capacity *= 2;
        slots_.assign(capacity, Slot{0, no_index});
        views_.reserve(expected);
    }

    // `text` must outlive the pool unless `copy` is set.
    uint32_t intern(std::string_view text, bool copy = false) {
        // The low bits choose the slot and the high 32 are kept as its tag, so most unequal texts
        // are told apart without reading them.
        const uint64_t hash = hash_text(text);
        const auto tag = uint32_t(hash >> 32);
        const size_t mask = slots_.size() - 1;
        // Ends at an empty slot if nowhere else: grow() keeps the table at most half full.
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.index == no_index) {
                const auto index = uint32_t(texts_.size());
                texts_.emplace_back(text);
                views_.push_back(copy ? keep(text) : text);
                // Filled before grow() runs, because `slot` refers into the array that grow()
                // replaces.
                slot = Slot{tag, index};
                if (texts_.size() * 2 > slots_.size()) grow();
                return index;
            }
            if (slot.tag == tag && same_text(views_[slot.index], text)) return slot.index;
        }
    }

private:
    struct Slot {
        uint32_t tag, index;
    };

    // Copies into chunks that never move or shrink, so earlier views stay good when a new chunk is
    // added. What was left of the old chunk is abandoned, and a text over 16384 bytes gets a chunk
    // of its own size.
    std::string_view keep(std::string_view text) {
        if (text.size() > arena_left_) {
            const size_t size = std::max<size_t>(text.size(), 16384);
            arena_.push_back(std::make_unique<char[]>(size));
            arena_free_ = arena_.back().get();
            arena_left_ = size;
        }
        if (!text.empty()) std::memcpy(arena_free_, text.data(), text.size());
        const std::string_view kept(arena_free_, text.size());
        arena_free_ += text.size();
        arena_left_ -= text.size();
        return kept;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{0, no_index});
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        // The texts are known to differ, so any empty slot will do. The hash is worked out again
        // because a slot keeps only its high half, and the place needs the low one.
        for (const Slot& slot : old) {
            if (slot.index == no_index) continue;
            size_t i = size_t(hash_text(views_[slot.index])) & mask;
            while (slots_[i].index != no_index) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<std::string>& texts_;
    std::vector<std::string_view> views_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<char[]>> arena_;
    char* arena_free_ = nullptr;
    size_t arena_left_ = 0;
};

// Refusals of the record loops, out of their way.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_end(const Place& place, size_t offset, uint64_t end,
                                                        uint32_t length) {
    Reader::fail(offset, place.record_name() + " ends after the text's " + std::to_string(length) +
                             " characters (at " + std::to_string(end) + ")");
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse_pool_text(const Place& place, size_t offset, uint32_t entry,
                                                              uint32_t pool_size) {
    Reader::fail(offset, place.name() + " names pool text " + std::to_string(entry) + " of the block's " +
                             std::to_string(pool_size));
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse_cut(const Place& place, size_t offset, size_t cut, size_t size) {
    // Two refusals share this function, and the sizes tell which one applies.
    if (cut > size) {
        Reader::fail(offset,
                     place.name() + " cuts " + std::to_string(cut) + " bytes from the token's " + std::to_string(size));
    }
    Reader::fail(offset, place.name() + " cuts the token's text inside a character");
}

}  // namespace

// Reads the block once from front to back, testing each number before it is used as a size or an
// index. The first fault throws, so a caller gets a whole document or none.
DecodedDocument decode_document(std::string_view block) {
    Reader in(block);
    DecodedDocument decoded;
    DocumentData& data = decoded.data;

    const uint32_t version = in.varint({nullptr, 0, "the format version at its start"});
    // Tested before anything else is read, as another version may lay out the rest differently.
    if (version != document_format_version) {
        Reader::fail(0, "documents of format version " + std::to_string(version) +
                            " cannot be read by this version of kelvra, which reads version " +
                            std::to_string(document_format_version));
    }

    const size_t text_offset = in.offset();
    uint64_t code_points = 0;
    const std::string_view text = in.utf8({nullptr, 0, "the text"}, &code_points);
    if (code_points > std::numeric_limits<uint32_t>::max()) {
        Reader::fail(text_offset, "the text has more than 2^32 - 1 characters");
    }
    data.length = uint32_t(code_points);
    // The token loop takes views of this copy, so it must not change until decoding ends.
    decoded.text.assign(text);
    data.id.assign(in.utf8({nullptr, 0, "the document's id"}));
    data.language.assign(in.utf8({nullptr, 0, "the document's language"}));
    data.language_source.assign(in.utf8({nullptr, 0, "the document's language source"}));

    // Every count is checked against the bytes its records need before anything is reserved
    // for it: a short block must not make us allocate much.
    size_t field = in.offset();
    const uint32_t pool_size = in.varint({nullptr, 0, "the number of pool texts"});
    // Each pool text takes at least one byte, its length, so a block cannot hold more of them than
    // it has bytes left.
    if (pool_size > in.left()) {
        Reader::fail(field, "the block announces " + std::to_string(pool_size) + " pool texts but has only " +
                                std::to_string(in.left()) + " bytes left");
    }
    std::vector<uint32_t> pool(pool_size);  // pool entry -> index in data.texts
    data.texts.reserve(pool_size);
    // The extra 64 leaves some room for lemmas and stems that token forms add after the pool.
    TextPool texts(data.texts, pool_size + 64);
    // Equal entries share one index, so pool[k] can differ from k and data.texts can be shorter
    // than the pool. The views point into the block, which outlives `texts`.
    for (uint32_t k = 0; k < pool_size; ++k) pool[k] = texts.intern(in.utf8({"pool text", k, ""}));

    field = in.offset();
    const uint32_t sentence_count = in.varint({nullptr, 0, "the number of sentences"});
    const uint32_t token_count = in.varint({nullptr, 0, "the number of tokens"});
    const uint32_t concept_count = in.varint({nullptr, 0, "the number of concepts"});
    const uint32_t attribute_count = in.varint({nullptr, 0, "the number of attributes"});
    // The minimums are 64-bit and so are the products, which four 32-bit counts cannot overflow.
    // Two sentences, ten tokens and one concept need 8 + 50 + 6 = 64 bytes.
    const uint64_t least_bytes = min_sentence_bytes * sentence_count + min_token_bytes * token_count +
                                 min_concept_bytes * concept_count + min_attribute_bytes * attribute_count;
    if (least_bytes > in.left()) {
        Reader::fail(field, "the block announces " + std::to_string(sentence_count) + " sentences, " +
                                std::to_string(token_count) + " tokens, " + std::to_string(concept_count) +
                                " concepts and " + std::to_string(attribute_count) + " attributes, which need " +
                                std::to_string(least_bytes) + " bytes, but has only " + std::to_string(in.left()));
    }
    data.sentences.resize(sentence_count);
    data.tokens.resize(token_count);
    data.concepts.resize(concept_count);
    data.attributes.resize(attribute_count);

    const uint32_t length = data.length;
    auto check_end = [&](const Place& place, size_t offset, uint64_t end) {
        if (end > length) [[unlikely]] refuse_end(place, offset, end, length);
    };
    // Turns a place in the block's pool into an index in data.texts. Every explicit text reference
    // passes through here, so none reaches past the pool.
    auto pool_text = [&](const Place& place, size_t offset, uint32_t entry) {
        if (entry >= pool_size) [[unlikely]] refuse_pool_text(place, offset, entry, pool_size);
        return pool[entry];
    };

    uint32_t previous_end = 0;
    uint64_t tokens_before = 0, concepts_before = 0;
    for (uint32_t s = 0; s < sentence_count; ++s) {
        SentenceRecord& sentence = data.sentences[s];
        field = in.offset();
        // The sum wraps modulo 2^32 just as the encoder's difference did; whatever comes out is
        // held against the text's length next.
        sentence.begin = previous_end + unzigzag(in.varint({"sentence", s, "begin"}));
        if (sentence.begin > length) {
            Reader::fail(field, "sentence " + std::to_string(s) + " begins after the text's " +
                                    std::to_string(length) + " characters");
        }
        // Added in 64 bits, so a huge length cannot wrap round to an end that looks valid.
        const uint64_t end = uint64_t(sentence.begin) + in.varint({"sentence", s, "length"});
        check_end({"sentence", s, ""}, field, end);
        sentence.end = previous_end = uint32_t(end);
        // The cast loses nothing: the turn before has refused any sum above token_count, itself a
        // 32-bit number.
        sentence.first_token = uint32_t(tokens_before);
        field = in.offset();
        sentence.token_count = in.varint({"sentence", s, "token count"});
        tokens_before += sentence.token_count;
        if (tokens_before > token_count) {
            Reader::fail(field, "the sentences up to sentence " + std::to_string(s) + " hold more tokens than the " +
                                    "block's " + std::to_string(token_count));
        }
        sentence.first_concept = uint32_t(concepts_before);
        field = in.offset();
        sentence.concept_count = in.varint({"sentence", s, "concept count"});
        concepts_before += sentence.concept_count;
        if (concepts_before > concept_count) {
            Reader::fail(field, "the sentences up to sentence " + std::to_string(s) +
                                    " hold more concepts than the block's " + std::to_string(concept_count));
        }
    }
    // Too few is refused as well, for tokens or concepts left over would belong to no sentence.
    if (tokens_before != token_count || concepts_before != concept_count) {
        Reader::fail(in.offset(), "the sentences hold " + std::to_string(tokens_before) + " of the block's " +
                                      std::to_string(token_count) + " tokens and " + std::to_string(concepts_before) +
                                      " of its " + std::to_string(concept_count) + " concepts");
    }

    CodePointOffsets offsets(decoded.text, length);
    const std::string_view whole(decoded.text);
    std::string lowercase;  // reused: no allocation per token
    previous_end = 0;
    for (uint32_t t = 0; t < token_count; ++t) {
        TokenRecord& token = data.tokens[t];
        field = in.offset();
        token.begin = previous_end + unzigzag(in.varint({"token", t, "begin"}));
        const uint64_t end = uint64_t(token.begin) + in.varint({"token", t, "length"});
        if (token.begin > length) {
            Reader::fail(field, "token " + std::to_string(t) + " begins after the text's " + std::to_string(length) +
                                    " characters");
        }
        // Past this test both ends lie within the text, which is what offsets.byte() requires
        // below.
        check_end({"token", t, ""}, field, end);
        token.end = previous_end = uint32_t(end);
        field = in.offset();
        token.pos = pool_text({"token", t, "part of speech"}, field, in.varint({"token", t, "part of speech"}));

        // Each offset is noted before its read, because the codes are resolved only after both
        // have been read and a refusal must point at the right one.
        const size_t lemma_offset = in.offset();
        const uint32_t lemma = in.varint({"token", t, "lemma"});
        const size_t stem_offset = in.offset();
        const uint32_t stem = in.varint({"token", t, "stem"});
        std::string_view form;
        // The form is worked out only if one of the codes derives from it; two pool codes need no
        // byte offsets.
        if (lemma < first_pool_code || stem < first_pool_code) {
            const size_t begin = offsets.byte(token.begin);
            form = whole.substr(begin, offsets.byte(token.end) - begin);
        }
        auto resolve = [&](uint32_t code, const Place& place, size_t offset) {
            if (code >= first_pool_code) return pool_text(place, offset, code - first_pool_code);
            // Code 5 on "Needed" cuts 2 bytes and leaves "Need", and its low bit asks for
            // lowercase: "need".
            const size_t cut = code >> 1;
            // The first byte cut away must begin a character, or the kept text would end in part
            // of one. A cut of 0 skips that look, which would read just past the form.
            if (cut > form.size() || (cut && (static_cast<unsigned char>(form[form.size() - cut]) & 0xC0) == 0x80))
                [[unlikely]] {
                refuse_cut(place, offset, cut, form.size());
            }
            const std::string_view kept = form.substr(0, form.size() - cut);
            if (!(code & 1)) return texts.intern(kept);
            lowercase.assign(kept);
            for (char& c : lowercase) c = ascii_lower(c);
            // Copied into the pool because the next token overwrites `lowercase`; the unchanged
            // form above is a view of the decoded text, which stays.
            return texts.intern(lowercase, true);
        };
        token.lemma = resolve(lemma, {"token", t, "lemma"}, lemma_offset);
        // A stem as short as the lemma ("need" of "needed") is common enough to skip the look-up.
        token.stem = stem == lemma ? token.lemma : resolve(stem, {"token", t, "stem"}, stem_offset);
    }

    uint64_t attributes_before = 0;
    for (uint32_t s = 0; s < sentence_count; ++s) {
        const SentenceRecord& sentence = data.sentences[s];
        // The sentence loop has made these ranges follow one another and add up to concept_count,
        // so each concept is read once, in block order.
        for (uint32_t c = sentence.first_concept; c < sentence.first_concept + sentence.concept_count; ++c) {
            ConceptRecord& concept_record = data.concepts[c];
            concept_record.sentence = s;
            field = in.offset();
            concept_record.first_token = sentence.first_token + unzigzag(in.varint({"concept", c, "first token"}));
            const uint64_t token_end = uint64_t(concept_record.first_token) + in.varint({"concept", c, "token count"});
            // As first_token cannot exceed token_end, this one test bounds both, and the token
            // look-ups below stay in range.
            if (token_end > token_count) {
                Reader::fail(field, "concept " + std::to_string(c) + "'s tokens run past the block's " +
                                        std::to_string(token_count) + " tokens");
            }
            concept_record.token_end = uint32_t(token_end);
            // Chooses between the same anchors as encode_document; any difference would shift the
            // concept's position without an error.
            const bool has_tokens = concept_record.token_end > concept_record.first_token;
            field = in.offset();
            concept_record.begin = (has_tokens ? data.tokens[concept_record.first_token].begin : sentence.begin) +
                                   unzigzag(in.varint({"concept", c, "begin"}));
            // The begin must be settled first, as the end of a concept without tokens is measured
            // from it.
            concept_record.end = (has_tokens ? data.tokens[concept_record.token_end - 1].end : concept_record.begin) +
                                 unzigzag(in.varint({"concept", c, "end"}));
            if (concept_record.begin > concept_record.end) {
                Reader::fail(field, "concept " + std::to_string(c) + " begins at character " +
                                        std::to_string(concept_record.begin) + ", after its end at " +
                                        std::to_string(concept_record.end));
            }
            // The begin is known not to pass the end, so testing the end covers both.
            check_end({"concept", c, ""}, field, concept_record.end);
            field = in.offset();
            concept_record.uri = pool_text({"concept", c, "uri"}, field, in.varint({"concept", c, "uri"}));
            field = in.offset();
            concept_record.first_attribute = uint32_t(attributes_before);
            concept_record.attribute_count = in.varint({"concept", c, "attribute count"});
            attributes_before += concept_record.attribute_count;
            if (attributes_before > attribute_count) {
                Reader::fail(field, "the concepts up to concept " + std::to_string(c) +
                                        " hold more attributes than the block's " + std::to_string(attribute_count));
            }
            // attributes_before already includes this concept's own attributes, so it is the end
            // of their range, and the test above keeps it within data.attributes.
            for (uint32_t a = concept_record.first_attribute; a < attributes_before; ++a) {
                AttributeRecord& attribute = data.attributes[a];
                field = in.offset();
                attribute.name = pool_text({"attribute", a, "name"}, field, in.varint({"attribute", a, "name"}));
                field = in.offset();
                attribute.value = pool_text({"attribute", a, "value"}, field, in.varint({"attribute", a, "value"}));
            }
        }
    }
    if (attributes_before != attribute_count) {
        Reader::fail(in.offset(), "the concepts hold " + std::to_string(attributes_before) + " of the block's " +
                                      std::to_string(attribute_count) + " attributes");
    }
    // Bytes left over mean that the counts and the contents disagree, or that something was
    // appended, so the block is refused.
    if (in.left() != 0) {
        Reader::fail(in.offset(), std::to_string(in.left()) + " bytes follow the end of the document");
    }

    try {
        // The same test that encode_document begins with, run on the finished records. Its refusal
        // becomes a MalformedDocument like the others, placed at the end of the block because no
        // single byte is known to be at fault.
        check_consistent(data);
    } catch (const InconsistentDocument& error) {
        Reader::fail(block.size(), error.what());
    }
    return decoded;
}

}  // namespace kelvra_documents
