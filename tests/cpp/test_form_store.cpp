// The store of word forms: elements that never move while it grows, stems and lemmas that a
// document reads on another thread while the building thread goes on adding forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>

#include <string>
#include <thread>
#include <vector>

#include "analysis/document_builder.h"
#include "analysis/form_store.h"
#include "core/chunk_layout.h"
#include "core/chunked_vector.h"
#include "core/growing_table.h"
#include "text/languages.h"

using namespace kelvra_engine;

namespace {
std::shared_ptr<const Lexicon> english_lexicon() {
    return Lexicon::load(std::string(KELVRA_BUILD_ENGINE_FOLDER) + "/lexicons/english.tsv");
}
std::shared_ptr<const TaggerModel> english_model() {
    return TaggerModel::load(std::string(KELVRA_BUILD_ENGINE_FOLDER) + "/models/english.bin");
}
}  // namespace

TEST(GrowingTable, ElementsKeepTheirValueAndAddressAcrossChunks) {
    GrowingTable<uint32_t> table;
    std::vector<const uint32_t*> addresses;
    // Past the first chunks' borders (256, 768, 1792, ...) by a good margin.
    for (uint32_t i = 0; i < 100000; ++i) {
        ASSERT_EQ(table.push_back(i * 7), i);
        addresses.push_back(&table[i]);
    }
    for (uint32_t i = 0; i < 100000; ++i) {
        ASSERT_EQ(table[i], i * 7) << i;
        ASSERT_EQ(&table[i], addresses[i]) << i;
    }
    EXPECT_EQ(table.size(), 100000u);
}

TEST(FormStore, AFormIsDescribedOnceAndItsStemAndLemmaStay) {
    const auto lexicon = english_lexicon();
    const auto model = english_model();
    FormStore store(*find_language("english"), *lexicon, *model);
    FormType& children = store.form("children", Shape::word);
    EXPECT_EQ(&store.form("children", Shape::word), &children);
    EXPECT_NE(&store.form("Children", Shape::word), &children);  // the spelling is the key
    EXPECT_EQ(children.lower, "children");
    const uint32_t head = store.head(children, 7);
    EXPECT_EQ(store.head(children, 7), head);
    for (int n = 0; n < 20000; ++n) store.form(std::to_string(n) + "w", Shape::word);
    EXPECT_EQ((*store.strings())[children.stem], "children");
    EXPECT_EQ(&store.form("children", Shape::word), &children);
}

TEST(FormStore, ADocumentReadsItsWordsWhileItsThreadGoesOnBuilding) {
    const auto lexicon = english_lexicon();
    const auto model = english_model();
    const Language& english = *find_language("english");
    const auto first = build_document("The mice were running home.", english, lexicon, model, 64 << 20);
    std::vector<std::string> heads;
    for (const Token& token : first->tokens) heads.emplace_back(first->string(token.head));
    ASSERT_EQ(heads, (std::vector<std::string>{"the", "mouse", "be", "run", "home", "."}));

    // Another thread reads the first document's words while this one adds thousands of
    // forms to the same store (the sanitizer builds watch the memory).
    std::thread reader([&] {
        for (int round = 0; round < 200; ++round)
            for (size_t t = 0; t < first->tokens.size(); ++t)
                ASSERT_EQ(first->string(first->tokens[t].head), heads[t]);
    });
    for (int n = 0; n < 50; ++n) {
        std::string text;
        for (int w = 0; w < 100; ++w) text.append("qux").append(std::to_string(n * 100 + w)).append(" ");
        const auto later = build_document(text + ".", english, lexicon, model, 64 << 20);
        ASSERT_EQ(later->strings, first->strings);  // the same store, growing
    }
    reader.join();
}

TEST(FormCache, AThreadThatEndsLeavesItsWarmStoreToTheNextAndNoTwoThreadsShareOne) {
    const auto lexicon = english_lexicon();
    const auto model = english_model();
    const Language& english = *find_language("english");
    const auto strings_seen_by_a_new_thread = [&] {
        std::shared_ptr<const FormStrings> seen;
        std::thread([&] { seen = build_document("Warm words.", english, lexicon, model, 64 << 20)->strings; }).join();
        return seen;
    };
    const auto first = strings_seen_by_a_new_thread();
    EXPECT_EQ(strings_seen_by_a_new_thread(), first);  // the ended thread's store, taken again
    // Without a cache, a document has a store of its own and leaves none.
    const auto uncached = build_document("Cold words.", english, lexicon, model, 0)->strings;
    EXPECT_NE(uncached, first);

    // Two threads alive at once each build with a store of their own, then leave both.
    std::shared_ptr<const FormStrings> held[2];
    std::barrier both_built(2);
    std::vector<std::thread> pair;
    for (auto& strings : held)
        pair.emplace_back([&] {
            strings = build_document("Two at once.", english, lexicon, model, 64 << 20)->strings;
            both_built.arrive_and_wait();
        });
    for (auto& thread : pair) thread.join();
    EXPECT_NE(held[0], held[1]);
    EXPECT_TRUE(held[0] == first || held[1] == first);
    const auto next = strings_seen_by_a_new_thread();
    EXPECT_TRUE(next == held[0] || next == held[1]);
}

TEST(ChunkedVector, ElementsStayInOrderAndInPlaceAcrossChunksOfEverySize) {
    ChunkedVector<uint32_t> values;
    EXPECT_TRUE(values.empty());
    std::vector<const uint32_t*> addresses;
    // Through the doubling chunks (64 ... 8192: 16,320 elements) and several of the largest.
    for (uint32_t i = 0; i < 100000; ++i) {
        values.push_back(i * 3);
        addresses.push_back(&values.back());
    }
    ASSERT_EQ(values.size(), 100000u);
    for (uint32_t i = 0; i < 100000; ++i) {
        ASSERT_EQ(values[i], i * 3) << i;
        ASSERT_EQ(&values[i], addresses[i]) << i;
    }
    // Its iterators serve the standard algorithms, as searches by offset use them.
    const auto found = std::upper_bound(values.begin(), values.end(), 3u * 40000);
    EXPECT_EQ(found - values.begin(), 40001);
    uint64_t sum = 0;
    for (const uint32_t value : values) sum += value;
    EXPECT_EQ(sum, 3ull * 99999 * 100000 / 2);
}

// Every index has one place, and the places fill each chunk in order before the next begins.
template <class Layout>
void expect_chunks_filled_in_order(size_t count) {
    auto at = Layout::place(0);
    ASSERT_EQ(at.chunk, 0u);
    ASSERT_EQ(at.offset, 0u);
    for (size_t i = 1; i < count; ++i) {
        const auto next = Layout::place(i);
        const bool full = at.offset + 1 == Layout::chunk_size(at.chunk);
        ASSERT_EQ(next.chunk, full ? at.chunk + 1 : at.chunk) << i;
        ASSERT_EQ(next.offset, full ? 0 : at.offset + 1) << i;
        at = next;
    }
}

TEST(ChunkLayout, ChunksDoubleUpToTheLargestAndIndexesFillThemInOrder) {
    using Doubling = ChunkLayout<8>;      // GrowingTable's: 256, 512, ... with no largest
    using Bounded = ChunkLayout<6, 14>;   // ChunkedVector's: 64 ... 8192, then 16,384 each
    struct Size {
        size_t chunk, size;
    };
    for (const Size row : {Size{0, 256}, Size{1, 512}, Size{24, size_t{1} << 32}})
        EXPECT_EQ(Doubling::chunk_size(row.chunk), row.size) << "chunk " << row.chunk;
    for (const Size row : {Size{0, 64}, Size{7, 8192}, Size{8, 16384}, Size{100, 16384}})
        EXPECT_EQ(Bounded::chunk_size(row.chunk), row.size) << "chunk " << row.chunk;

    struct Place {
        size_t index, chunk, offset;
    };
    const Place doubling[] = {{0, 0, 0}, {255, 0, 255}, {256, 1, 0}, {767, 1, 511}, {768, 2, 0},
                              {UINT32_MAX, 24, 255}};
    for (const Place& row : doubling) {
        const auto [chunk, offset] = Doubling::place(row.index);
        EXPECT_EQ(chunk, row.chunk) << "index " << row.index;
        EXPECT_EQ(offset, row.offset) << "index " << row.index;
    }
    const Place bounded[] = {{0, 0, 0},         {63, 0, 63},        {64, 1, 0},
                             {191, 1, 127},     {192, 2, 0},        {16319, 7, 8191},
                             {16320, 8, 0},     {32703, 8, 16383},  {32704, 9, 0},
                             {16320 + 5 * 16384 + 7, 13, 7}};
    for (const Place& row : bounded) {
        const auto [chunk, offset] = Bounded::place(row.index);
        EXPECT_EQ(chunk, row.chunk) << "index " << row.index;
        EXPECT_EQ(offset, row.offset) << "index " << row.index;
    }
    expect_chunks_filled_in_order<Doubling>(300000);
    expect_chunks_filled_in_order<Bounded>(300000);
}
