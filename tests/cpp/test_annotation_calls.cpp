// The plug-in interface over a document's annotation stream, as Python rule actions call it:
// walks, texts, offsets, attributes, new and removed concepts, and handles kept too long.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_result.h"
#include "analysis/document_builder.h"
#include "kelvra_plugin.h"
#include "text/languages.h"
#include "text/lexicon.h"

using namespace kelvra_engine;
using kelvra::plugins::MatchContext;

namespace {

// The lexicon and the model are loaded on the first call and shared by the later ones; each call
// builds a document of its own. The fixed id is what the document_id property is checked against.
std::shared_ptr<Document> analyse(const std::string& text) {
    static const auto lexicon = Lexicon::load(KELVRA_BUILD_ENGINE_FOLDER "/lexicons/english.tsv");
    static const auto model = TaggerModel::load(KELVRA_BUILD_ENGINE_FOLDER "/models/english.bin");
    auto document = build_document(text, *find_language("english"), *lexicon, *model);
    document->id = "doc-7";
    return document;
}

// The handle of a concept is that of the entry where it starts. The index is the one add_concept
// returns, counted in the order of adding and not by place in the text.
void* concept_handle(const Document& d, uint32_t index) { return d.handle(d.concepts[index].start); }
void* token_handle(const Document& d, uint32_t index) { return d.handle(d.entry_of(index)); }
void* start_of(const Document& d, uint32_t sentence) { return d.handle(d.sentences[sentence].start_marker); }

// The first member is the handle of the document itself, not of an entry in it; the calls that
// take a context find the document through it. The second is the start of the first sentence.
MatchContext context_of(const Document& d, void* capture) {
    return {d.handle(document_self), start_of(d, 0), nullptr, capture};
}

// Kinds along a forward walk, with a token's literal or a concept's URI.
std::vector<std::string> walk(void* from, void* until) {
    // The walk leaves out until and also ends at a null, which follows the end of a sentence. The
    // kinds are 1 for a sentence's start, 2 for a concept's start, 3 for a token, 4 for a
    // concept's end and 5 for a sentence's end; only kinds 2 and 3 carry a text.
    std::vector<std::string> seen;
    for (void* e = from; e != nullptr && e != until; e = kelvra_plugin_get_next(e)) {
        const int64_t kind = kelvra_plugin_get_type(e);
        std::string what = std::to_string(kind);
        if (kind == 2 || kind == 3) {
            what += ':';
            what += kind == 2 ? kelvra_plugin_concept_uri(e) : kelvra_plugin_token_literal(e);
        }
        seen.push_back(what);
    }
    return seen;
}

// Concepts are given by first and last token, both included: Person over tokens 1 to 2 is "Jane
// Smith". The inner GivenName, added second, opens after Person and closes before it, so the
// stream stays nested.
TEST(AnnotationCalls, WalksFollowTheStreamOfOneSentence) {
    auto d = analyse("Dr Jane Smith ran. It rained.");
    d->add_concept(1, 2, "Person");
    d->add_concept(1, 1, "GivenName");
    const void* person = concept_handle(*d, 0);
    void* first = kelvra_plugin_sentence_begin(start_of(*d, 0));
    EXPECT_EQ(walk(first, nullptr), (std::vector<std::string>{"3:Dr", "2:Person", "2:GivenName", "3:Jane", "4",
                                                               "3:Smith", "4", "3:ran", "3:.", "5"}));
    // The end entry of Person is the limit and is left out, so the single 4 in this list closes
    // GivenName.
    EXPECT_EQ(walk(const_cast<void*>(person), kelvra_plugin_concept_get_end(const_cast<void*>(person))),
              (std::vector<std::string>{"2:Person", "2:GivenName", "3:Jane", "4", "3:Smith"}));
    EXPECT_EQ(kelvra_plugin_get_type(kelvra_plugin_sentence_end(start_of(*d, 0))), 5);
    // The stream does not run on into the next sentence, though one follows here; a walk without a
    // limit therefore stays within its sentence.
    EXPECT_EQ(kelvra_plugin_get_next(kelvra_plugin_sentence_end(start_of(*d, 0))), nullptr);
    EXPECT_EQ(kelvra_plugin_get_prev(start_of(*d, 0)), nullptr);
    EXPECT_EQ(kelvra_plugin_get_type(start_of(*d, 1)), 1);
    // A search of the inner concept's span starts at the outer one, which begins at the same token.
    EXPECT_EQ(kelvra_plugin_align_begin(concept_handle(*d, 1), nullptr), person);
    // Where no concept begins at a token, the search starts at the token itself.
    EXPECT_EQ(kelvra_plugin_align_begin(token_handle(*d, 0), nullptr), token_handle(*d, 0));
}

// The two accented letters tell characters from bytes: "Zoë Müller" ends at offset 10, where a
// count of UTF-8 bytes would give 12.
TEST(AnnotationCalls, TextsAndOffsetsOfTokensConceptsAndRanges) {
    auto d = analyse("Zoë Müller wrote the books.");
    d->add_concept(0, 1, "Person");
    void* person = concept_handle(*d, 0);
    void* end = kelvra_plugin_concept_get_end(person);
    EXPECT_STREQ(kelvra_plugin_range_literal(person, end, "_"), "Zoë_Müller");
    // A null separator joins the tokens with nothing between them, as an empty one does.
    EXPECT_STREQ(kelvra_plugin_range_literal(person, end, nullptr), "ZoëMüller");
    // A null end means up to the end of the sentence, so the full stop is included, set off by the
    // separator like any other token.
    EXPECT_STREQ(kelvra_plugin_range_stem(token_handle(*d, 3), nullptr, " "), "the book .");
    EXPECT_EQ(kelvra_plugin_get_begin_offset(person), 0);
    EXPECT_EQ(kelvra_plugin_get_end_offset(person), 10);
    EXPECT_EQ(kelvra_plugin_get_begin_offset(token_handle(*d, 1)), 4);
    EXPECT_EQ(kelvra_plugin_get_end_offset(end), 10);
    // Asked of a sentence's start entry, the end offset is that of the whole sentence: 27
    // characters, full stop included.
    EXPECT_EQ(kelvra_plugin_get_end_offset(start_of(*d, 0)), 27);

    void* books = token_handle(*d, 4);
    EXPECT_STREQ(kelvra_plugin_token_literal(books), "books");
    EXPECT_STREQ(kelvra_plugin_token_stem(books, 0), "book");
    // The token has one stem, at index 0. An index outside the list, negative ones included, gives
    // an empty string and not a null pointer, as the part-of-speech calls below also show.
    EXPECT_STREQ(kelvra_plugin_token_stem(books, 1), "");
    EXPECT_STREQ(kelvra_plugin_token_head(token_handle(*d, 2)), "write");
    EXPECT_STREQ(kelvra_plugin_token_pos(books, 0), "Noun");
    EXPECT_STREQ(kelvra_plugin_token_pos(books, -1), "");
    EXPECT_STREQ(kelvra_plugin_token_pos(books, 9), "");
    EXPECT_TRUE(kelvra_plugin_token_has_attribute(books, "Noun"));
    EXPECT_FALSE(kelvra_plugin_token_has_attribute(books, "Verb"));
    EXPECT_FALSE(kelvra_plugin_token_has_attribute(books, nullptr));
    // A token is not a concept, nor a concept a token.
    EXPECT_STREQ(kelvra_plugin_concept_uri(books), "");
    EXPECT_EQ(kelvra_plugin_concept_get_end(books), nullptr);
    EXPECT_STREQ(kelvra_plugin_token_literal(person), "");
}

// The texts of a range are the tokens a walk passes, whatever the range: every pair of entries
// of a document with nested, adjacent and removed concepts over two sentences, every entry
// with a null end, and ends in another sentence, against a walk joined here.
TEST(AnnotationCalls, RangeTextsAreTheTokensAWalkPasses) {
    auto d = analyse("Dr  Jane Smith (the elder) ran home.  It rained.");
    // Tokens are counted from 0 and brackets are tokens of their own, so "(" is token 3. Title
    // over 0 to 2 encloses Person over 1 to 2, which encloses GivenName over 1, although Title is
    // added last.
    d->add_concept(1, 2, "Person");
    d->add_concept(1, 1, "GivenName");
    d->add_concept(0, 2, "Title");
    d->add_concept(3, 5, "Aside");
    d->add_concept(6, 6, "Verb");
    d->add_concept(9, 9, "It");
    // Only the flag is set, as a removal leaves the entries in the stream; ranges may begin or end
    // at them and must still give the right text.
    d->concepts[d->add_concept(4, 4, "Gone")].deleted = true;
    // The expected text, built from single steps: entries other than tokens are skipped, and the
    // separator goes between two tokens, never first or last. An end that lies before the
    // beginning or in another sentence is not met, so the walk runs to the end of the sentence,
    // and the range calls must do the same.
    const auto walked = [](void* from, void* until, const char* separator, bool literal) {
        std::string joined;
        bool first = true;
        for (void* e = from; e != nullptr && e != until; e = kelvra_plugin_get_next(e)) {
            if (kelvra_plugin_get_type(e) != 3) continue;
            if (!first) joined += separator;
            joined += literal ? kelvra_plugin_token_literal(e) : kelvra_plugin_token_stem(e, 0);
            first = false;
        }
        return joined;
    };
    // The null at the front stands for an open end; as a beginning it is skipped below.
    std::vector<void*> entries{nullptr};
    for (EntryId e = 0; e < d->entries.size(); ++e) entries.push_back(d->handle(e));
    size_t checked = 0;
    for (void* begin : entries) {
        if (begin == nullptr) continue;
        for (void* end : entries) {
            for (const char* separator : {" ", "", "_"}) {
                EXPECT_EQ(kelvra_plugin_range_literal(begin, end, separator), walked(begin, end, separator, true))
                    << "literal from " << begin << " to " << end << " with '" << separator << "'";
                EXPECT_EQ(kelvra_plugin_range_stem(begin, end, separator), walked(begin, end, separator, false))
                    << "stem from " << begin << " to " << end << " with '" << separator << "'";
                ++checked;
            }
        }
    }
    // Guards against loops that silently check too little. With 4 elements, the null included,
    // there would be 3 beginnings, 4 ends and 3 separators, so 36 checks.
    EXPECT_EQ(checked, 3 * (entries.size() - 1) * entries.size());
    // The double space inside the first sentence is not the separator: the run stops there.
    EXPECT_STREQ(kelvra_plugin_range_literal(start_of(*d, 0), nullptr, " "), "Dr Jane Smith ( the elder ) ran home .");

    // Tokens are kept in chunks (64 first, then doubling): ranges across their seams.
    std::string words;
    for (int n = 0; n < 300; ++n) {
        words += 'w';
        words += std::to_string(n);
        // Two spaces follow w3, w10, w17 and so on, so neither separator tried below matches the
        // gaps of the source text throughout.
        words += n % 7 == 3 ? "  " : " ";
    }
    auto long_one = analyse(words + "end.");
    // These stop the test early if the text does not fit it: a null end reaches the last token
    // only if there is one sentence, and the concept below needs a token 200.
    ASSERT_EQ(long_one->sentences.size(), 1u);
    ASSERT_GT(long_one->tokens.size(), 200u);
    long_one->add_concept(60, 200, "Across");
    // Token 63 is the last of the first chunk of 64, so a range from it crosses a seam at its
    // first step; the concept begins just before that seam, at token 60.
    for (void* begin : {start_of(*long_one, 0), concept_handle(*long_one, 0), token_handle(*long_one, 63)})
        for (const char* separator : {" ", "  "}) {
            // Only the concept has an end entry of its own; the other two beginnings run to the
            // end of the sentence.
            void* end = begin == concept_handle(*long_one, 0) ? kelvra_plugin_concept_get_end(begin) : nullptr;
            EXPECT_EQ(kelvra_plugin_range_literal(begin, end, separator), walked(begin, end, separator, true));
        }
}

// Setting a key again changes its value and keeps its place: country stays at index 0 with France,
// and size at index 1. Refused calls return false and add no pair, which the list read back
// confirms.
TEST(AnnotationCalls, AttributesInTheOrderAddedAndRemovedConcepts) {
    auto d = analyse("Paris is big.");
    d->add_concept(0, 0, "City");
    void* city = concept_handle(*d, 0);
    EXPECT_TRUE(kelvra_plugin_concept_add_attribute(city, "country", "FR"));
    EXPECT_TRUE(kelvra_plugin_concept_add_attribute(city, "size", "big"));
    EXPECT_TRUE(kelvra_plugin_concept_add_attribute(city, "country", "France"));  // replaced in place
    EXPECT_FALSE(kelvra_plugin_concept_add_attribute(city, "bad", "\xff"));
    EXPECT_FALSE(kelvra_plugin_concept_add_attribute(city, "", "empty key"));
    EXPECT_FALSE(kelvra_plugin_concept_add_attribute(token_handle(*d, 1), "on", "a token"));
    std::vector<std::string> pairs;
    // The attributes are read by position, and a null key marks the end of the list, so no count
    // is needed.
    for (int32_t i = 0; const void* key = kelvra_plugin_concept_attribute_key(city, i); ++i) {
        const void* value = kelvra_plugin_concept_attribute_value(city, i);
        std::string pair = kelvra_plugin_string_to_string(key);
        pair += '=';
        pair += kelvra_plugin_any_to_string(value);
        pairs.push_back(pair);
    }
    EXPECT_EQ(pairs, (std::vector<std::string>{"country=France", "size=big"}));
    EXPECT_EQ(kelvra_plugin_concept_attribute_key(city, -1), nullptr);
    const std::string foreign = "not ours";
    // The call answers only for keys the engine handed out; the address of some other string gives
    // an empty text, even though it points at a valid std::string.
    EXPECT_STREQ(kelvra_plugin_string_to_string(&foreign), "");
    EXPECT_TRUE(kelvra_plugin_concept_has_attribute(city, "size"));
    EXPECT_STREQ(kelvra_plugin_concept_get_attribute(city, "size"), "big");
    EXPECT_STREQ(kelvra_plugin_concept_get_attribute(city, "none"), "");

    EXPECT_TRUE(kelvra_plugin_concept_remove(city));
    // The handle stays usable after the removal and can still be asked about its state; what is
    // refused is a second removal or a new attribute.
    EXPECT_TRUE(kelvra_plugin_concept_is_deleted(city));
    EXPECT_FALSE(kelvra_plugin_concept_remove(city)) << "removed once";
    EXPECT_FALSE(kelvra_plugin_concept_add_attribute(city, "late", "no"));
    EXPECT_EQ(walk(city, kelvra_plugin_concept_get_end(city)), (std::vector<std::string>{"2:City", "3:Paris"}))
        << "a removed concept stays in the stream";
}

TEST(AnnotationCalls, NewConceptsNeedTheContextOfTheirOwnDocument) {
    auto d = analyse("The red house stood there.");
    auto other = analyse("Another text.");
    void* red = token_handle(*d, 1);
    void* stood = token_handle(*d, 3);
    const MatchContext context = context_of(*d, nullptr);
    // The end is the entry after the last token covered, so red up to stood takes in tokens 1 and
    // 2 and leaves stood out.
    void* house = kelvra_plugin_update_concept_in_collection(&context, red, stood, "Building");
    ASSERT_NE(house, nullptr);
    EXPECT_STREQ(kelvra_plugin_range_literal(house, kelvra_plugin_concept_get_end(house), " "), "red house");
    EXPECT_EQ(kelvra_plugin_update_concept_in_collection(&context, red, stood, "Building"), house) << "reused";

    const MatchContext foreign = context_of(*other, nullptr);
    // This handle is valid but names a sentence's start, where the context needs the document's
    // own.
    const MatchContext not_a_document{start_of(*d, 0), nullptr, nullptr, nullptr};
    struct Row {
        const char* what;
        const MatchContext* context;
        void* begin;
        void* end;
        const char* uri;
    };
    // Each row departs from the accepted call above in one respect besides its URI, so a refusal
    // can be put down to that one thing. A refusal is a null pointer. In the fifth row the
    // beginning is also the exclusive end, which leaves the span empty.
    const Row refused[] = {
        {"another document's context", &foreign, red, stood, "X"},
        {"an entry as the engine word", &not_a_document, red, stood, "X"},
        {"no context", nullptr, red, stood, "X"},
        {"an end in another document", &context, red, token_handle(*other, 0), "X"},
        {"no token in the span", &context, red, red, "X"},
        {"an empty URI", &context, red, stood, ""},
        {"a URI that is not UTF-8", &context, red, stood, "\xc3"},
    };
    for (const Row& row : refused)
        EXPECT_EQ(kelvra_plugin_update_concept_in_collection(row.context, row.begin, row.end, row.uri), nullptr)
            << row.what;

    EXPECT_STREQ(kelvra_plugin_property(&context, "language"), "english");
    EXPECT_STREQ(kelvra_plugin_property(&context, "document_id"), "doc-7");
    EXPECT_STREQ(kelvra_plugin_property(&context, "colour"), "");
    // A context that does not lead to a document gives the same empty string as an unknown
    // property name, so a caller cannot tell the two apart.
    EXPECT_STREQ(kelvra_plugin_property(&not_a_document, "language"), "");
    EXPECT_STREQ(kelvra_plugin_property(nullptr, "language"), "");
}

// An action's new concept is the one already there with the same URI over the same tokens,
// if any: the first added of those not removed, however they came (actions, the result's own
// calls, the rules) and whatever was removed meanwhile.
TEST(AnnotationCalls, ANewConceptIsTheFirstEqualOneNotRemoved) {
    // The result and the plug-in calls work on the same document, so a concept added through one
    // must be found through the other.
    auto result = std::make_shared<AnalysisResult>(analyse("The red house stood there."), AnalysisFacts{});
    Document& d = *result->document();
    const MatchContext context = context_of(d, nullptr);
    void* red = token_handle(d, 1);
    void* stood = token_handle(d, 3);
    auto over_red_house = [&](const char* uri) {
        return kelvra_plugin_update_concept_in_collection(&context, red, stood, uri);
    };
    void* house = over_red_house("Building");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(over_red_house("Building"), house);
    EXPECT_NE(over_red_house("House"), house) << "another URI";
    // The beginning moves to token 0, "The", so the URI is the same but the span is not, and a
    // separate concept is made.
    EXPECT_NE(kelvra_plugin_update_concept_in_collection(&context, token_handle(d, 0), stood, "Building"), house)
        << "other tokens";

    void* twin = result->add_concept(4, 13, "Building", false);  // "red house", added again
    EXPECT_NE(twin, house);
    EXPECT_EQ(over_red_house("Building"), house) << "the first of two equal ones";
    // The result's own call, given true, must choose the same concept as the action does: the
    // first of the equal ones, not the latest.
    EXPECT_EQ(result->add_concept(4, 13, "Building", true), house);
    EXPECT_TRUE(kelvra_plugin_concept_remove(house));
    // A removed concept is passed over although it is still in the stream, so the search moves on
    // to the twin.
    EXPECT_EQ(over_red_house("Building"), twin) << "the first not removed";
    EXPECT_EQ(result->add_concept(4, 13, "Building", true), twin);

    // The predicate says which concepts to keep, so those with the URI Building go. With the twin
    // removed as well, the next call has none to reuse and must make a new concept.
    result->keep_concepts([](std::string_view uri) { return uri != "Building"; });  // as a filter removes
    void* third = over_red_house("Building");
    EXPECT_NE(third, nullptr);
    EXPECT_NE(third, house);
    EXPECT_NE(third, twin);
    EXPECT_EQ(over_red_house("Building"), third);

    // Added to the document itself, as the rules add theirs, after the searches above.
    const uint32_t red_colour = d.add_concept(1, 1, "Colour");
    // The same span in three notations: add_concept takes the first and last token, 1 and 1; the
    // action takes token 2 as its exclusive end; the result takes characters 4 to 7.
    EXPECT_EQ(kelvra_plugin_update_concept_in_collection(&context, red, token_handle(d, 2), "Colour"),
              d.handle(d.concepts[red_colour].start));
    EXPECT_EQ(result->add_concept(4, 7, "Colour", true), d.handle(d.concepts[red_colour].start));
}

// A rule action reads the document while another thread annotates the same result (a
// domain processing it, say): the calls take the result's guard, so neither sees the other
// half-done. Without it the entries move under the reader (ThreadSanitizer shows the race).
TEST(AnnotationCalls, CallsAndTheResultsOwnChangesExcludeEachOther) {
    std::string text;
    // Each repeat is 17 characters long with its space, so sentence i begins at 17i, and "Some
    // words" covers the 10 characters from there: 34 to 44 for i = 2.
    for (int i = 0; i < 200; ++i) text += "Some words here. ";
    auto result = std::make_shared<AnalysisResult>(analyse(text), AnalysisFacts{});
    void* first = result->add_concept(0, 10, "First", false);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The writer starts at sentence 1, so the text and the walk read below, both in sentence
        // 0, have a fixed answer however far the writer has come.
        for (uint32_t i = 1; i < 200; ++i) result->add_concept(i * 17, i * 17 + 10, "W", false);
        done = true;
    });
    size_t reads = 0;
    // Goes on until the writer has finished, and makes at least one pass even if it finished
    // before the first check.
    while (!done || reads == 0) {
        EXPECT_STREQ(kelvra_plugin_range_literal(first, kelvra_plugin_concept_get_end(first), " "), "Some words");
        // The concept opens at the first token of its sentence, so the entry before it is the
        // sentence's start; the walk from there must still reach the sentence's end, kind 5.
        EXPECT_EQ(walk(kelvra_plugin_sentence_begin(kelvra_plugin_get_prev(first)), nullptr).back(), "5");
        ++reads;
    }
    writer.join();
}

// A range kept by Python after its document is gone, or a handle made up: nothing, no crash.
TEST(AnnotationCalls, HandlesOfNoLiveDocumentAnswerNothing) {
    auto d = analyse("Paris is big.");
    d->add_concept(0, 0, "City");
    void* city = concept_handle(*d, 0);
    void* paris = token_handle(*d, 0);
    const MatchContext context = context_of(*d, city);
    // An index one past the last entry, made into a handle while the document still exists; it
    // never named an entry.
    void* past_the_end = d->handle(static_cast<EntryId>(d->entries.size()));
    d.reset();
    // Two handles that were once good, one past the end, a null and an invented address must all
    // get the same answers: kind 0, null pointers, empty strings and false.
    for (void* gone : {city, paris, past_the_end, static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234)}) {
        EXPECT_EQ(kelvra_plugin_get_type(gone), 0);
        EXPECT_EQ(kelvra_plugin_get_next(gone), nullptr);
        EXPECT_EQ(kelvra_plugin_get_prev(gone), nullptr);
        EXPECT_EQ(kelvra_plugin_align_begin(gone, nullptr), nullptr);
        EXPECT_EQ(kelvra_plugin_sentence_begin(gone), nullptr);
        EXPECT_EQ(kelvra_plugin_sentence_end(gone), nullptr);
        // The offset is -1 because 0 is a real one, that of the first character.
        EXPECT_EQ(kelvra_plugin_get_begin_offset(gone), -1);
        EXPECT_EQ(kelvra_plugin_get_end_offset(gone), -1);
        EXPECT_STREQ(kelvra_plugin_range_literal(gone, nullptr, " "), "");
        EXPECT_STREQ(kelvra_plugin_range_stem(gone, nullptr, " "), "");
        EXPECT_EQ(kelvra_plugin_concept_get_end(gone), nullptr);
        EXPECT_FALSE(kelvra_plugin_concept_is_deleted(gone));
        EXPECT_STREQ(kelvra_plugin_concept_uri(gone), "");
        EXPECT_FALSE(kelvra_plugin_concept_has_attribute(gone, "a"));
        EXPECT_STREQ(kelvra_plugin_concept_get_attribute(gone, "a"), "");
        EXPECT_FALSE(kelvra_plugin_concept_add_attribute(gone, "a", "b"));
        EXPECT_EQ(kelvra_plugin_concept_attribute_key(gone, 0), nullptr);
        EXPECT_EQ(kelvra_plugin_concept_attribute_value(gone, 0), nullptr);
        EXPECT_FALSE(kelvra_plugin_concept_remove(gone));
        // The context was taken from the same document, so it is out of date too; the property
        // call after the loop tests it by itself.
        EXPECT_EQ(kelvra_plugin_update_concept_in_collection(&context, gone, nullptr, "X"), nullptr);
        EXPECT_FALSE(kelvra_plugin_token_has_attribute(gone, "Noun"));
        EXPECT_STREQ(kelvra_plugin_token_literal(gone), "");
        EXPECT_STREQ(kelvra_plugin_token_head(gone), "");
        EXPECT_STREQ(kelvra_plugin_token_pos(gone, 0), "");
        EXPECT_STREQ(kelvra_plugin_token_stem(gone, 0), "");
    }
    EXPECT_STREQ(kelvra_plugin_property(&context, "language"), "");
}

}  // namespace
