// Document records: the consistency check, and the block that carries a document between
// processes, which must come back equal and must refuse any other bytes without harm.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document_codec.h"

using namespace kelvra_documents;

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "Zoë", four bytes long,
// gives 3. On malformed text it still returns a number, which a test below relies on.
size_t code_points(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

struct Word {
    std::string form, pos, lemma, stem;
};

// Builds a document as the engine would: sentences of words joined by spaces, concepts over
// token ranges. The pool gets one entry per distinct text, as the engine's does.
class Builder {
public:
    // Gives every built document the same id, language and source; a test that needs other values
    // edits the public data.
    Builder() { data.id = "doc-1", data.language = "english", data.language_source = "named"; }

    // Returns the index of an equal text if the pool has one and appends otherwise, so indices
    // handed out earlier stay valid. The search is linear, which is enough for pools this small.
    uint32_t text(const std::string& value) {
        for (uint32_t i = 0; i < data.texts.size(); ++i) {
            if (data.texts[i] == value) return i;
        }
        data.texts.push_back(value);
        return uint32_t(data.texts.size() - 1);
    }

    // Text between sentences, outside any of them.
    Builder& gap(const std::string& between) {
        text_ += between;
        return *this;
    }

    // Add all sentences before the first concept: a new record starts with first concept 0, and
    // concept_over raises that number just for the sentences that exist when it is called.
    Builder& sentence(const std::vector<Word>& words) {
        // The end is a placeholder until the words are appended. The first token is the number of
        // tokens so far, which keeps the sentences' token ranges adjoining, and an empty word list
        // gives a sentence of no width.
        SentenceRecord sentence{here(), 0, uint32_t(data.tokens.size()), uint32_t(words.size()), 0, 0};
        for (size_t w = 0; w < words.size(); ++w) {
            if (w) text_ += " ";
            const Word& word = words[w];
            const uint32_t begin = here();
            text_ += word.form;
            // The form is already in the text, so here() is now the token's end. A braced list is
            // evaluated from left to right, so new pool entries come in the order part of speech,
            // lemma, stem.
            data.tokens.push_back({begin, here(), text(word.pos), text(word.lemma), text(word.stem)});
        }
        sentence.end = here();
        data.sentences.push_back(sentence);
        return *this;
    }

    // Concepts must be added sentence by sentence, an outer one before those inside it.
    Builder& concept_over(uint32_t sentence, uint32_t first_token, uint32_t token_end, const std::string& uri,
                          const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
        // Token numbers count through the whole document and token_end is exclusive. A concept
        // without tokens has no span to copy, so it gets zero width at its sentence's beginning,
        // as the sample's "Empty" does at character 35.
        const bool has_tokens = token_end > first_token;
        // The record is made before its attributes are appended, so the current size of the
        // attribute list is the index of its first one.
        ConceptRecord record{has_tokens ? data.tokens[first_token].begin : data.sentences[sentence].begin,
                             has_tokens ? data.tokens[token_end - 1].end : data.sentences[sentence].begin,
                             text(uri), first_token, token_end, sentence,
                             uint32_t(data.attributes.size()), uint32_t(attributes.size())};
        for (const auto& [name, value] : attributes) data.attributes.push_back({text(name), text(value)});
        data.concepts.push_back(record);
        ++data.sentences[sentence].concept_count;
        // Sentences own adjoining ranges of concepts, so one more here moves the start of every
        // later range. In the sample, four concepts in sentence 0 bring the next two sentences to
        // 4, and "Empty" in sentence 1 then brings sentence 2 to 5.
        for (size_t s = sentence + 1; s < data.sentences.size(); ++s) ++data.sentences[s].first_concept;
        return *this;
    }

    std::pair<std::string, DocumentData> build() {
        // The length is set just here, from the finished text, so data taken from a builder
        // without this call still has its initial length.
        data.length = here();
        return {text_, data};
    }

    // Public so that tests can write records the methods above cannot make, such as overlapping
    // tokens or shared attributes. Whoever does so must keep the counts in step.
    DocumentData data;

private:
    // Positions in records are code points, not bytes, so the text is counted afresh at each call.
    uint32_t here() const { return uint32_t(code_points(text_)); }
    std::string text_;
};

// A few sentences of several scripts: lemmas that are the token's text, its ASCII lowercase
// or neither, a sentence without tokens, nested concepts and a concept without tokens.
std::pair<std::string, DocumentData> sample() {
    // Later tests depend on these numbers: 61 characters, 13 tokens split 7, 0 and 6, six concepts
    // split 4, 1 and 1, and six attributes. The sentences span characters 0 to 33, 35 to 35 and 36
    // to 61.
    Builder b;
    b.sentence({{"Zoë", "Prop", "Zoë", "zoë"},
                {"Müller", "Prop", "Müller", "müller"},
                {"visited", "Verb", "visit", "visit"},
                {"Köln", "Prop", "Köln", "köln"},
                {"in", "Prep", "in", "in"},
                {"März", "Noun", "März", "märz"},
                {".", "Punct", ".", "."}});
    b.gap("  ");
    // Holds no tokens, so sentence 2 has the same first token, 7, as this one.
    b.sentence({});
    b.gap("\n");
    b.sentence({{"The", "Det", "the", "the"},
                {"children", "Noun", "child", "children"},
                {"paid", "Verb", "pay", "paid"},
                {"€5", "Num", "€5", "€5"},
                {"日本", "Noun", "日本", "日本"},
                {".", "Punct", ".", "."}});
    // The outer concept comes before the two inside it, and its attributes take indices 0 and 1,
    // so "origin" of FamilyName is attribute 2.
    b.concept_over(0, 0, 2, "Person", {{"given", "Zoë"}, {"family", "Müller"}});
    b.concept_over(0, 0, 1, "GivenName");
    b.concept_over(0, 1, 2, "FamilyName", {{"origin", "de"}});
    b.concept_over(0, 3, 4, "City", {{"country", "DE"}});
    b.concept_over(1, 0, 0, "Empty");
    // Token 10 is "€5", the fourth of sentence 2, whose tokens start at 7.
    b.concept_over(2, 10, 11, "Money", {{"currency", "EUR"}, {"amount", "5"}});
    return b.build();
}

// Every value a reader can observe, texts spelled out: equal dumps, equal documents.
std::string observable(const std::string& text, const DocumentData& d) {
    std::ostringstream out;
    // Indices are spelled out because a decoded pool may be ordered differently from the one that
    // was encoded. at() throws on an index outside the pool instead of reading past it.
    auto t = [&](uint32_t index) { return "'" + d.texts.at(index) + "'"; };
    out << "text '" << text << "' length " << d.length << " id '" << d.id << "' language '" << d.language
        << "' source '" << d.language_source << "'\n";
    for (const SentenceRecord& s : d.sentences) {
        out << "sentence " << s.begin << "-" << s.end << " tokens " << s.first_token << "+" << s.token_count
            << " concepts " << s.first_concept << "+" << s.concept_count << "\n";
    }
    for (const TokenRecord& k : d.tokens) {
        out << "token " << k.begin << "-" << k.end << " " << t(k.pos) << " " << t(k.lemma) << " " << t(k.stem) << "\n";
    }
    for (const ConceptRecord& c : d.concepts) {
        out << "concept " << c.begin << "-" << c.end << " " << t(c.uri) << " tokens " << c.first_token << "-"
            << c.token_end << " sentence " << c.sentence << " attributes";
        for (uint32_t a = c.first_attribute; a < c.first_attribute + c.attribute_count; ++a) {
            out << " " << t(d.attributes.at(a).name) << "=" << t(d.attributes.at(a).value);
        }
        out << "\n";
    }
    return out.str();
}

// A decoded document must be one that readers can index unchecked, with a text that is
// what its length says.
void expect_usable(const DecodedDocument& decoded) {
    // Run on whatever decoding returns, so a block that decodes without an error but breaks a rule
    // between records still fails the test.
    EXPECT_NO_THROW(check_consistent(decoded.data));
    EXPECT_EQ(code_points(decoded.text), decoded.data.length);
}

TEST(DocumentCodec, RoundTripsEveryObservableValue) {
    struct Row {
        const char* name;
        std::function<std::pair<std::string, DocumentData>()> make;
    };
    // Each row is a function, so its document is built inside the loop, under the trace that names
    // the row.
    const Row rows[] = {
        {"sample", sample},
        {"empty", [] { return std::pair<std::string, DocumentData>{"", DocumentData{}}; }},
        {"text without records", [] { return Builder().gap("Nur Text, ohne Sätze.").build(); }},
        {"only a sentence without tokens", [] { return Builder().gap("¿").sentence({}).gap("?").build(); }},
        {"lemmas and stems cut from the token's text or not",
         [] {
             // Covers forms related to the token in different ways: "international" is the token
             // cut short, "hospital" is cut and lowercased, "Gruß" differs in a vowel, "ökonom"
             // needs a lowercase beyond ASCII, and the last lemma is empty.
             Builder b;
             b.sentence({{"Hospitals", "Noun", "hospital", "hospit"},
                         {"internationalisation", "Noun", "international", "intern"},
                         {"Grüße", "Noun", "Gruß", "gruss"},
                         {"Ökonomie", "Noun", "Ökonom", "ökonom"},
                         {"é", "X", "", "é"}});
             return b.build();
         }},
        {"overlapping tokens",
         [] {
             Builder b;
             // Gives tokens 0 to 3 and 4 to 8; the one pushed next spans 0 to 8, so begins do not
             // rise from token to token.
             b.sentence({{"New", "Prop", "New", "new"}, {"York", "Prop", "York", "york"}});
             // A multi-word token over both words: it begins before the previous token's end.
             b.data.tokens.push_back({0, 8, b.text("Prop"), b.text("New York"), b.text("new york")});
             // The token was pushed past sentence(), so its sentence must be told, or the check
             // would find two tokens held of three.
             ++b.data.sentences[0].token_count;
             b.concept_over(0, 2, 3, "City");
             return b.build();
         }},
        {"pool with duplicates and unused texts",
         [] {
             Builder b;
             // Both entries 1 and 2 are "Noun", and each is used by one token below, while entry 0
             // is used by none. The decoded pool must hold "Noun" once, though the dumps stay
             // equal because they show texts and not indices.
             b.data.texts = {"unused", "Noun", "Noun", "cats", "cat"};
             b.gap("Cats");
             b.data.tokens.push_back({0, 4, 2, 4, 4});
             b.data.tokens.push_back({0, 4, 1, 3, 3});  // lemma is the ASCII lowercase of "Cats"
             b.data.sentences.push_back({0, 4, 0, 2, 0, 0});
             return b.build();
         }},
        {"attributes shared by two concepts",
         [] {
             Builder b;
             b.sentence({{"Rome", "Prop", "Rome", "rome"}});
             b.concept_over(0, 0, 1, "City", {{"country", "IT"}});
             b.concept_over(0, 0, 1, "Capital");
             // Points the second concept at the first one's attribute, so the two ranges overlap.
             // The dump lists attributes by name and value under each concept, so the decoded
             // document need not share the record to compare equal.
             b.data.concepts[1].first_attribute = 0;
             b.data.concepts[1].attribute_count = 1;
             return b.build();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [text, data] = row.make();
        // Asserted before encoding, so a mistake in a row's hand-written records shows up as such
        // and not as a codec failure.
        ASSERT_NO_THROW(check_consistent(data));
        const std::string block = encode_document(data, text);
        const DecodedDocument decoded = decode_document(block);
        // Both the text and the records are compared through the dump, which leaves the order of
        // the pool free.
        EXPECT_EQ(observable(decoded.text, decoded.data), observable(text, data));
        expect_usable(decoded);
        // Equal texts get one entry, so that readers can compare indices.
        const std::set<std::string> distinct(decoded.data.texts.begin(), decoded.data.texts.end());
        EXPECT_EQ(distinct.size(), decoded.data.texts.size());
    }
}

TEST(DocumentCodec, ConsistencyCheckNamesWhatIsWrong) {
    struct Row {
        const char* name;
        std::function<void(DocumentData&)> mutate;
        const char* message;
    };
    // The largest 32-bit value, used where a sum could wrap. The seven tokens of sentence 0 plus
    // this make 4294967302, which would wrap to 6 in 32 bits; first attribute top with two
    // attributes ends at 4294967297, which would wrap to 1 and seem to lie within the six.
    constexpr uint32_t top = 0xFFFFFFFF;
    // Each row breaks one field of the sample, often by the smallest step: the last token ends at
    // 61, so 62 is just outside, and token 3 covers 19 to 23, so it is made to begin at 24. The
    // expected messages quote the sample's own totals, so a change to the sample means changing
    // them too.
    const Row rows[] = {
        {"token past the end", [](DocumentData& d) { d.tokens[12].end = 62; },
         "token 12 ends after the text's 61 characters (at 62)"},
        {"token backwards", [](DocumentData& d) { d.tokens[3].begin = d.tokens[3].end + 1; },
         "token 3 begins at character 24, after its end at 23"},
        {"sentence past the end", [](DocumentData& d) { d.sentences[2].end = top; },
         "sentence 2 ends after the text's 61 characters"},
        {"concept past the end", [](DocumentData& d) { d.concepts[4].end = 62; },
         "concept 4 ends after the text's 61 characters"},
        {"shorter length", [](DocumentData& d) { d.length = 30; }, "ends after the text's 30 characters"},
        {"first token skips", [](DocumentData& d) { d.sentences[2].first_token = 8; },
         "sentence 2's first token is 8, but the sentences before it hold 7 tokens"},
        {"tokens left over", [](DocumentData& d) { d.tokens.push_back(d.tokens.back()); },
         "the sentences hold 13 of the document's 14 tokens"},
        {"too many tokens", [](DocumentData& d) { d.sentences[2].token_count = top; },
         "the sentences up to sentence 2 hold 4294967302 tokens, more than the document's 13"},
        {"first concept skips", [](DocumentData& d) { d.sentences[1].first_concept = 3; },
         "sentence 1's first concept is 3, but the sentences before it hold 4 concepts"},
        {"concepts left over", [](DocumentData& d) { d.sentences[2].concept_count = 0; },
         "the sentences hold 5 of the document's 6 concepts"},
        {"too many concepts", [](DocumentData& d) { d.sentences[0].concept_count = 7; },
         "the sentences up to sentence 0 hold 7 concepts, more than the document's 6"},
        {"concept in another sentence", [](DocumentData& d) { d.concepts[5].sentence = 0; },
         "concept 5 names sentence 0, but sentence 2 holds it"},
        {"concept tokens past the end", [](DocumentData& d) { d.concepts[0].token_end = 14; },
         "concept 0's tokens 0 to 14 are not within the document's 13 tokens"},
        {"concept tokens backwards", [](DocumentData& d) { d.concepts[2].first_token = 3; },
         "concept 2's tokens 3 to 2 are not within"},
        {"attributes past the end", [](DocumentData& d) { d.concepts[3].attribute_count = 4; },
         "concept 3's attributes 3 to 7 are not within the document's 6 attributes"},
        {"attributes wrap round", [](DocumentData& d) { d.concepts[0].first_attribute = top; },
         "concept 0's attributes 4294967295 to 4294967297 are not within"},
        {"unknown part of speech", [](DocumentData& d) { d.tokens[1].pos = 300; },
         "token 1's part of speech names text 300 of"},
        {"unknown lemma", [](DocumentData& d) { d.tokens[2].lemma = top; }, "token 2's lemma names text 4294967295"},
        {"unknown stem", [](DocumentData& d) { d.tokens[0].stem = uint32_t(d.texts.size()); },
         "token 0's stem names text"},
        {"unknown uri", [](DocumentData& d) { d.concepts[1].uri = 999; }, "concept 1's uri names text 999"},
        {"unknown attribute name", [](DocumentData& d) { d.attributes[5].name = 999; },
         "attribute 5's name names text 999"},
        {"unknown attribute value", [](DocumentData& d) { d.attributes[0].value = 999; },
         "attribute 0's value names text 999"},
    };
    const auto [text, good] = sample();
    // Pins the length that the messages above quote, so a changed sample fails here first instead
    // of in many rows.
    ASSERT_EQ(good.length, 61u);
    ASSERT_NO_THROW(check_consistent(good));
    for (const Row& row : rows) {
        // A fresh copy per row, so that one row's damage cannot hide or cause another's.
        DocumentData d = good;
        row.mutate(d);
        try {
            check_consistent(d);
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const InconsistentDocument& error) {
            // A part of the message is enough, which lets rows leave out a total such as the
            // pool's size.
            EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos)
                << row.name << ": " << error.what();
        }
        // What is inconsistent is never encoded.
        EXPECT_THROW(encode_document(d, text), InconsistentDocument) << row.name;
    }
}

TEST(DocumentCodec, EncodingRefusesTextsThatDoNotMatchOrAreNotUtf8) {
    const auto [text, good] = sample();
    // One character more makes 62 against the recorded 61, though the bytes are good UTF-8.
    EXPECT_THROW(encode_document(good, text + "x"), InconsistentDocument);
    std::string broken = text;
    // Replaces the "o" of "Zoë". The new byte is not a continuation byte, so the count is still 61
    // and the refusal must come from the UTF-8 check, not from the length.
    broken[1] = '\xff';
    EXPECT_THROW(encode_document(good, broken), std::invalid_argument);
    DocumentData bad_pool = good;
    // The damaged text is one that concept 0 names; damage to an unnamed one is accepted, as the
    // last case shows.
    bad_pool.texts[bad_pool.concepts[0].uri] = "Per\xc0\xafson";  // an overlong '/'
    EXPECT_THROW(encode_document(bad_pool, text), std::invalid_argument);
    DocumentData bad_id = good;
    bad_id.id = "\xed\xa0\x80";  // a surrogate, which no Python str can hold
    EXPECT_THROW(encode_document(bad_id, text), std::invalid_argument);
    // A text that no record names is not in the block, so its bytes do not matter.
    DocumentData unused = good;
    unused.texts.push_back("\xff");
    EXPECT_NO_THROW(encode_document(unused, text));
}

// Hand-made blocks: each field a varint or a string, as the layout says.
class Block {
public:
    // Writes seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes
    // AC 02. The do loop makes zero one byte instead of none.
    Block& v(uint64_t value) {
        do {
            bytes_ += char((value & 0x7F) | (value >= 0x80 ? 0x80 : 0));
            value >>= 7;
        } while (value);
        return *this;
    }
    // The prefix is the length in bytes, not characters, so "é" is written as 2 and its two bytes.
    Block& s(const std::string& text) {
        v(text.size());
        bytes_ += text;
        return *this;
    }
    // Adds bytes without a length, for text shorter than announced and for bytes after the end.
    Block& raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    // Version, text, id, language, language source.
    static Block header(const std::string& text) { return Block().v(1).s(text).s("d").s("en").s("named"); }
    std::string bytes() const { return bytes_; }

private:
    std::string bytes_;
};

TEST(DocumentCodec, DecodingRefusesMalformedBlocksWhereTheyGoWrong) {
    struct Row {
        const char* name;
        std::string block;
        const char* message;
        size_t offset;
    };
    // For a two-byte text the header takes 15 bytes: 1 for the version, then 3, 2, 3 and 6 for the
    // strings. The pool count is at 15 and the record counts start at 16. The row with "é" can use
    // the same offsets because that text has two bytes as well.
    const size_t counts_at = Block::header("ab").bytes().size() + 1;  // after an empty pool
    // With one pool text of a single letter, the record counts move 2 bytes on. Four counts and a
    // sentence of four fields follow, so the first token or concept starts at counts_at + 2 + 4 +
    // 4, and a last number picks the field in it. In a token the part of speech is at 2, the lemma
    // at 3 and the stem at 4. A lemma of 2 cuts one byte and a stem of 6 cuts three, while a lemma
    // of 17 names pool text 1.
    const Row rows[] = {
        {"empty", "", "the block ends inside the format version at its start", 0},
        {"another version", Block().v(7).bytes(),
         "documents of format version 7 cannot be read by this version of kelvra, which reads version 1", 0},
        {"version past 32 bits", "\xff\xff\xff\xff\x1f", "the format version at its start does not fit in 32 bits",
         0},
        {"varint too long", "\x81\x80\x80\x80\x80\x00", "does not fit in 32 bits", 0},
        {"text cut short", Block().v(1).v(100).raw("ab").bytes(), "the block ends inside the text", 1},
        {"overlong text", Block().v(1).s("ok\xc0\x80").bytes(), "the text is not valid UTF-8", 4},
        {"surrogate in the id", Block().v(1).s("").s("\xed\xb0\x80").bytes(), "the document's id is not valid UTF-8",
         3},
        {"invalid pool text", Block::header("ab").v(2).s("Noun").s("\xfe").bytes(), "pool text 1 is not valid UTF-8",
         counts_at + 5 + 1},
        {"pool larger than the block", Block::header("ab").v(0xFFFFFFFF).bytes(),
         "the block announces 4294967295 pool texts but has only 0 bytes left", counts_at - 1},
        {"records larger than the block", Block::header("ab").v(0).v(1).v(0xFFFFFFFF).v(0).v(0).v(0).v(0).bytes(),
         "which need 21474836479 bytes, but has only 2", counts_at},
        {"token past the text",
         Block::header("ab").v(1).s("X").v(1).v(1).v(0).v(0).v(0).v(2).v(1).v(0).v(0).v(3).v(0).v(0).v(0).bytes(),
         "token 0 ends after the text's 2 characters (at 3)", counts_at + 2 + 4 + 4},
        {"token names a missing text",
         Block::header("ab").v(1).s("X").v(1).v(1).v(0).v(0).v(0).v(2).v(1).v(0).v(0).v(2).v(1).v(0).v(0).bytes(),
         "token 0's part of speech names pool text 1 of the block's 1", counts_at + 2 + 4 + 4 + 2},
        {"token names a missing lemma",
         Block::header("ab").v(1).s("X").v(1).v(1).v(0).v(0).v(0).v(2).v(1).v(0).v(0).v(2).v(0).v(17).v(0).bytes(),
         "token 0's lemma names pool text 1 of the block's 1", counts_at + 2 + 4 + 4 + 3},
        {"lemma cut inside a character",
         Block::header("é").v(1).s("X").v(1).v(1).v(0).v(0).v(0).v(1).v(1).v(0).v(0).v(1).v(0).v(2).v(0).bytes(),
         "token 0's lemma cuts the token's text inside a character", counts_at + 2 + 4 + 4 + 3},
        {"stem cut from more than the token",
         Block::header("ab").v(1).s("X").v(1).v(1).v(0).v(0).v(0).v(2).v(1).v(0).v(0).v(2).v(0).v(0).v(6).bytes(),
         "token 0's stem cuts 3 bytes from the token's 2", counts_at + 2 + 4 + 4 + 4},
        {"sentences hold too few tokens",
         Block::header("ab").v(0).v(1).v(1).v(0).v(0).v(0).v(2).v(0).v(0).v(0).v(2).v(0).v(0).v(0).bytes(),
         "the sentences hold 0 of the block's 1 tokens", counts_at + 4 + 4},
        {"trailing bytes", Block::header("ab").v(0).v(0).v(0).v(0).v(0).raw("zz").bytes(),
         "2 bytes follow the end of the document", counts_at + 4},
        {"concept backwards",
         Block::header("ab").v(1).s("C").v(1).v(0).v(1).v(0).v(0).v(2).v(0).v(1).v(0).v(0).v(4).v(1).v(0).v(0)
             .bytes(),
         "concept 0 begins at character 2, after its end at 1", counts_at + 2 + 4 + 4 + 2},
        {"attributes past the count",
         Block::header("ab").v(1).s("C").v(1).v(0).v(1).v(0).v(0).v(2).v(0).v(1).v(0).v(0).v(0).v(0).v(0).v(1).v(0)
             .v(0)
             .bytes(),
         "the concepts up to concept 0 hold more attributes than the block's 0", counts_at + 2 + 4 + 4 + 5},
    };
    // The size row shows the sum made before any record is read: one sentence of at least 4 bytes
    // and 4294967295 tokens of at least 5 give 21474836479, far more than 32 bits hold.
    for (const Row& row : rows) {
        try {
            decode_document(row.block);
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const MalformedDocument& error) {
            EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos)
                << row.name << ": " << error.what();
            // The offset is checked besides the message, as it tells where in the block the reader
            // stopped. For bad UTF-8 it is the offending byte itself: 4 for "ok" after a version
            // and a length byte.
            EXPECT_EQ(error.offset(), row.offset) << row.name << ": " << error.what();
        }
    }
}

TEST(DocumentCodec, EveryTruncationIsRefusedWithinWhatWasThere) {
    const auto [text, data] = sample();
    const std::string block = encode_document(data, text);
    // Runs from the empty prefix to one byte short of the whole, so the complete block, which is
    // valid, is left out.
    for (size_t size = 0; size < block.size(); ++size) {
        try {
            decode_document(std::string_view(block).substr(0, size));
            ADD_FAILURE() << "a prefix of " << size << " of " << block.size() << " bytes was accepted";
        } catch (const MalformedDocument& error) {
            // Equality is allowed: when the bytes run out just before a field, the offset is the
            // size of the prefix, as it is 0 for an empty block.
            EXPECT_LE(error.offset(), size) << error.what();
        }
    }
}

// Any change of any byte either gives a document readers can use or a MalformedDocument;
// nothing else escapes, and the sanitizer builds see no bad read.
TEST(DocumentCodec, ChangedBytesDecodeToUsableDocumentsOrAreRefused) {
    const auto [text, data] = sample();
    const std::string block = encode_document(data, text);
    size_t accepted = 0, refused = 0;
    for (size_t at = 0; at < block.size(); ++at) {
        // The masks change a byte in different ways: 0x01 and 0x02 move a small number to a near
        // one, 0x80 flips the bit that continues a varint, and 0xFF inverts all bits.
        for (unsigned char change : {0x01, 0x02, 0x40, 0x80, 0xFF}) {
            std::string changed = block;
            changed[at] = char(changed[at] ^ change);
            try {
                expect_usable(decode_document(changed));
                ++accepted;
            } catch (const MalformedDocument& error) {
                // The block keeps its size under these changes, so an error must still point
                // inside it or at its end.
                EXPECT_LE(error.offset(), changed.size());
                ++refused;
            }
        }
    }
    // Both outcomes occur: offsets and pool references have neighbours that are valid too.
    EXPECT_GT(accepted, 0u);
    // Without these two counts the loop could pass with one branch never taken, for example if
    // each changed block were refused.
    EXPECT_GT(refused, 0u);
}

TEST(DocumentCodec, RandomBytesAfterAValidHeaderNeverCrash) {
    // The seed is fixed and the generator's sequence is set by the standard, so each run tries the
    // same blocks and a failure can be repeated.
    std::mt19937 random(20261216);
    // The header is valid, so the random bytes are read as the pool count and what follows, not
    // thrown out at the version.
    const std::string header = Block::header("Hé").bytes();
    for (int round = 0; round < 20000; ++round) {
        std::string block = header;
        // From 0 to 39 bytes, so some blocks end right after the header.
        const size_t size = random() % 40;
        for (size_t i = 0; i < size; ++i) {
            // Mostly small numbers, as real records are, so that decoding gets deep.
            block += char(random() % 4 ? random() % 8 : random() % 256);
        }
        try {
            // Either outcome is accepted and neither is counted; another kind of exception would
            // leave the loop and fail the test.
            expect_usable(decode_document(block));
        } catch (const MalformedDocument&) {
        }
    }
}

// Ordinary prose with its parts of speech, lemmas, stems and a few concepts: the records
// add less than twice the text again, since most lemmas and stems are the token's own text
// or its lowercase and the rest are pooled once.
TEST(DocumentCodec, ProseTakesLessThanThreeTimesItsText) {
    // Sentences of 13, 16 and 11 tokens, so sentence 1 starts at token 13 and sentence 2 at token
    // 29, which the concept ranges below have to follow.
    const std::vector<std::vector<Word>> sentences = {
        {{"The", "Det", "the", "the"},       {"committee", "Noun", "committee", "committe"},
         {"met", "Verb", "meet", "met"},     {"in", "Prep", "in", "in"},
         {"London", "Prop", "London", "london"}, {"on", "Prep", "on", "on"},
         {"Tuesday", "Prop", "Tuesday", "tuesday"}, {"to", "Part", "to", "to"},
         {"discuss", "Verb", "discuss", "discuss"}, {"the", "Det", "the", "the"},
         {"new", "Adj", "new", "new"},       {"budget", "Noun", "budget", "budget"},
         {".", "Punct", ".", "."}},
        {{"Several", "Det", "several", "sever"}, {"members", "Noun", "member", "member"},
         {"argued", "Verb", "argue", "argu"}, {"that", "Conj", "that", "that"},
         {"the", "Det", "the", "the"},       {"proposed", "Verb", "propose", "propos"},
         {"cuts", "Noun", "cut", "cut"},     {"would", "Aux", "would", "would"},
         {"hurt", "Verb", "hurt", "hurt"},   {"schools", "Noun", "school", "school"},
         {"and", "Conj", "and", "and"},      {"hospitals", "Noun", "hospital", "hospit"},
         {"in", "Prep", "in", "in"},         {"the", "Det", "the", "the"},
         {"north", "Noun", "north", "north"}, {".", "Punct", ".", "."}},
        {{"Others", "Pron", "other", "other"}, {"said", "Verb", "say", "said"},
         {"the", "Det", "the", "the"},       {"savings", "Noun", "saving", "save"},
         {"were", "Aux", "be", "were"},      {"needed", "Verb", "need", "need"},
         {"after", "Prep", "after", "after"}, {"two", "Num", "two", "two"},
         {"difficult", "Adj", "difficult", "difficult"}, {"years", "Noun", "year", "year"},
         {".", "Punct", ".", "."}},
    };
    Builder b;
    for (size_t s = 0; s < sentences.size(); ++s) {
        // A space goes between sentences and none before the first, so the text starts at
        // character 0 with "The".
        if (s) b.gap(" ");
        b.sentence(sentences[s]);
    }
    b.concept_over(0, 4, 5, "City", {{"country", "GB"}});
    b.concept_over(0, 6, 7, "Date", {{"weekday", "2"}});
    b.concept_over(2, 32, 34, "Duration", {{"unit", "year"}, {"amount", "2"}});
    const auto [text, data] = b.build();
    const std::string block = encode_document(data, text);
    // Both sizes are in bytes. The block holds the text once, so the bound leaves less than twice
    // its size for the pool, the records and the header.
    EXPECT_LT(block.size(), 3 * text.size()) << block.size() << " bytes for " << text.size() << " of text";
}

}  // namespace
