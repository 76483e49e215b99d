// The annotation stream of a document: markers, tokens, and concepts nesting like brackets.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "analysis/document_builder.h"
#include "text/languages.h"

using namespace kelvra_engine;
using kelvra::plugins::AnnotationKind;

namespace {

// The file is rewritten and loaded again at each call. A line holds a form, a tag and sometimes a
// lemma, so "ran" is a Verb with lemma "run"; "run" has two lines because it has two readings.
std::shared_ptr<const Lexicon> tiny_lexicon() {
    const auto file = std::filesystem::temp_directory_path() / "kelvra-tiny-lexicon.tsv";
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before load opens it. A named stream could still hold unwritten bytes then.
    std::ofstream(file) << "the\tDet\nran\tVerb\trun\nrun\tVerb\nrun\tNoun\n-ly\tAdv\n";
    return Lexicon::load(file.string());
}

std::shared_ptr<Document> analyse(const std::string& text) {
    // Static, so the model is read from disk once and shared by the tests that call this, while
    // the lexicon is built anew for each document.
    static const auto model = TaggerModel::load(KELVRA_BUILD_ENGINE_FOLDER "/models/english.bin");
    return build_document(text, *find_language("english"), *tiny_lexicon(), *model);
}

// The stream of the first sentence as text: S( C:uri T:literal )C:uri )S.
std::string stream(const Document& d, uint32_t sentence = 0) {
    std::string out;
    // Follows the next links from the start marker until no_entry. What item indexes depends on
    // the entry's kind: concepts for both concept brackets, tokens for a token.
    for (EntryId e = d.sentences[sentence].start_marker; e != no_entry; e = d.entries[e].next) {
        const Entry& entry = d.entries[e];
        if (!out.empty()) out += ' ';
        switch (entry.kind) {
            case AnnotationKind::sentence_start: out += "S("; break;
            case AnnotationKind::sentence_end: out += ")S"; break;
            case AnnotationKind::concept_kind: out += "C:" + d.concepts[entry.item].uri; break;
            case AnnotationKind::concept_end: out += ")" + d.concepts[entry.item].uri; break;
            case AnnotationKind::token_kind: {
                const Token& t = d.tokens[entry.item];
                out += d.text().substr(t.byte_begin, t.byte_end - t.byte_begin);
            }
        }
    }
    return out;
}

TEST(Document, ConceptsNestLikeBracketsWhateverTheOrderTheyAreAdded) {
    auto d = analyse("New York City is big.");
    // Both token numbers are inclusive: 0 to 2 covers New, York and City. The wider span opens
    // first and closes last, and of two equal spans the later one goes inside.
    d->add_concept(0, 0, "New");         // inner, added first
    d->add_concept(0, 2, "City");        // outer
    d->add_concept(0, 1, "State");       // between the two
    d->add_concept(2, 2, "Word");        // ends with City, inner to it
    d->add_concept(0, 2, "Same");        // same span as City: inside it
    EXPECT_EQ(stream(*d),
              "S( C:City C:Same C:State C:New New )New York )State C:Word City )Word )Same )City "
              "is big . )S");
}

TEST(Document, StreamLinksAreConsistentBothWays) {
    auto d = analyse("The dog ran quickly. It barked.");
    d->add_concept(1, 2, "Action");
    ASSERT_EQ(d->sentences.size(), 2u);
    for (const Sentence& s : d->sentences) {
        EntryId previous = no_entry;
        // The step saves e in previous before moving on, so each entry is compared with the one
        // just left, and the start marker with no_entry. After the loop previous is the last entry
        // reached, which shows that the chain runs to the end marker.
        for (EntryId e = s.start_marker; e != no_entry; previous = e, e = d->entries[e].next)
            EXPECT_EQ(d->entries[e].prev, previous);
        EXPECT_EQ(previous, s.end_marker);
    }
}

TEST(Document, HandlesOfAGoneDocumentResolveToNothing) {
    void* handle;
    {
        auto d = analyse("Short text.");
        // The handle is kept outside the block while the document's owners, d and the resolved
        // pointer, end with it.
        handle = d->handle(d->entry_of(0));
        const auto [document, entry] = Document::resolve(handle);
        EXPECT_EQ(document, d);
        EXPECT_EQ(entry, d->entry_of(0));
        EXPECT_EQ(Document::resolve(d->handle(static_cast<EntryId>(d->entries.size()))).first, nullptr)
            << "an entry past the end";
    }
    EXPECT_EQ(Document::resolve(handle).first, nullptr);
    EXPECT_EQ(Document::resolve(nullptr).first, nullptr);
    int foreign = 0;
    EXPECT_EQ(Document::resolve(&foreign).first, nullptr);
}

TEST(Document, TokensCarryCodePointAndByteSpansReadingsAndLemmas) {
    auto d = analyse("Zoë ran. The run.");
    ASSERT_EQ(d->tokens.size(), 6u);
    const Token& zoe = d->tokens[0];
    // Spans count code points and byte spans count UTF-8 bytes: ë is one code point in two bytes,
    // so "Zoë" ends at 3 and at byte 4.
    EXPECT_EQ(std::make_pair(zoe.begin, d->end(zoe)), std::make_pair(0u, 3u));
    EXPECT_EQ(std::make_pair(zoe.byte_begin, zoe.byte_end), std::make_pair(0u, 4u));
    const Token& ran = d->tokens[1];
    EXPECT_EQ(ran.begin, 4u);
    EXPECT_EQ(d->string(ran.head), "run");
    EXPECT_EQ(ran.readings[0], Pos::Verb);
    // After "The" the tagger takes "run" for a noun; the lexicon's other reading follows.
    const Token& run = d->tokens[4];
    ASSERT_EQ(run.reading_count, 2);
    EXPECT_EQ(run.readings[0], Pos::Noun);
    EXPECT_EQ(run.readings[1], Pos::Verb);
    EXPECT_EQ(d->byte_offset(3), 4u);
    // The length itself is a valid argument and maps to the end of the text: here 17 code points,
    // 18 bytes.
    EXPECT_EQ(d->byte_offset(d->length()), d->text().size());
}

TEST(Segmentation, SentencesKeepAbbreviationsAndSkipWhiteSpace) {
    struct Row {
        std::string text;
        std::vector<size_t> tokens_per_sentence;
    };
    // "Dr." counts as one token and ends no sentence, and 3.14 stays whole. The explicit length 7
    // is needed because a plain literal would stop at the zero byte.
    const Row rows[] = {
        {"Dr. Smith arrived. He sat down.", {4, 4}},
        {"  \n\t ", {}},
        {"Price: 3.14 €!", {5}},
        {std::string("One\0two", 7), {2}},
        {"¿Qué tal? Muy bien.", {4, 3}},
    };
    for (const Row& row : rows) {
        const auto s = segment(row.text, *find_language("english"));
        std::vector<size_t> counts;
        for (const SentenceSpan& sentence : s.sentences) counts.push_back(sentence.token_count);
        EXPECT_EQ(counts, row.tokens_per_sentence) << row.text;
    }
}

}  // namespace
