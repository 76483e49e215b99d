// Filters through the SDK: the set they are built from, what they keep of a real result,
// their handles and their overrides.
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "log_capture.h"
#include "sdk_calls.h"

using namespace sdk_calls;

namespace {

using FilterTest = EngineTest;

// The text goes by pointer and length, so a NUL inside it reaches the engine as one more byte of a
// concept instead of ending the list.
Object new_filter(std::string_view concepts) {
    ApiStatus status = fresh_status();
    void* filter = dax_api_create_filter(concepts.data(), concepts.size(), &status);
    return adopt(filter, status);
}

std::string info_of(const Object& filter) {
    ApiStatus status = fresh_status();
    // Starts at a value no row expects, so a call that left the length unset would show. A null
    // result becomes "(null)", which keeps it apart from the empty text that an empty set must
    // give.
    size_t length = 99;
    const char* info = dax_api_filter_info(filter.handle, &length, &status);
    EXPECT_EQ(status.code, 0) << status.message;
    return info == nullptr ? "(null)" : std::string(info, length);
}

TEST_F(FilterTest, InfoGivesTheSetSortedAndJoined) {
    struct Row {
        std::string concepts, info;
    };
    // Items are split at commas, trimmed, and dropped when empty or seen before: "b,a,b,,a,b" has
    // six items, one of them empty, and two distinct names, which gives "a,b". The last row states
    // its length of 5 because a plain literal would end at the NUL; "a" sorts before "a\0b" as its
    // prefix.
    const Row rows[] = {
        {"", ""},
        {",, ,\t,", ""},
        {"City", "City"},
        {"Person,City", "City,Person"},
        {"b,a,b,,a,b", "a,b"},
        {" City , Person\t,\nDate\r\n", "City,Date,Person"},
        {"New York Area,x", "New York Area,x"},  // blanks inside a URI stay
        {"ü,z,A,Z,a", "A,Z,a,z,ü"},              // bytewise order
        {"http://x.org/a#b,urn:c", "http://x.org/a#b,urn:c"},
        {std::string("a\0b,a", 5), std::string("a,a\0b", 5)},
    };
    for (const Row& row : rows) {
        const Object filter = new_filter(row.concepts);
        EXPECT_EQ(info_of(filter), row.info) << row.concepts;
    }
}

TEST_F(FilterTest, InfoBuildsTheSameFilterAgain) {
    for (const std::string concepts :
         {"", "Person,City", " z ,y,, x,Zürich-Ort ", "a,a,a", "urn:x:1,urn:x:2,urn:x:10"}) {
        // The info text is itself a valid concept list that maps to itself: " z ,y,, x,Zürich-Ort
        // " gives "Zürich-Ort,x,y,z", and building from that changes nothing. Order is by bytes,
        // not by number, so urn:x:10 lands between urn:x:1 and urn:x:2.
        const std::string info = info_of(new_filter(concepts));
        EXPECT_EQ(info_of(new_filter(info)), info) << concepts;
    }
}

TEST_F(FilterTest, RefusesTextThatIsNotUtf8) {
    struct Row {
        std::string concepts;
        Failure failure;
    };
    // Offsets count bytes, not characters. "City," fills 0 to 4, so \xff is at 5. In "Zürich" the
    // ü takes two bytes, so the unfinished sequence begins at 7. The last row encodes a surrogate,
    // which UTF-8 forbids, and is reported at its first byte.
    const Row rows[] = {
        {"City,\xff", {4, "filter concepts are not valid UTF-8: invalid byte at offset 5"}},
        {"Zürich\xc3", {4, "filter concepts are not valid UTF-8: invalid byte at offset 7"}},
        {"\xed\xa0\x80", {4, "filter concepts are not valid UTF-8: invalid byte at offset 0"}},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh_status();
        EXPECT_EQ(dax_api_create_filter(row.concepts.data(), row.concepts.size(), &status),
                  nullptr);
        EXPECT_EQ(failure_of(status), row.failure) << row.concepts;
    }
    ApiStatus status = fresh_status();
    // A null pointer cannot come with a length that promises text; the call must refuse it before
    // reading.
    EXPECT_EQ(dax_api_create_filter(nullptr, 3, &status), nullptr);
    EXPECT_EQ(failure_of(status), (Failure{4, "null text with a length of 3"}));
}

// A real English analysis with concepts put in through the SDK.
class FilterOnResult : public FilterTest {
protected:
    //                                0    5     11   16    22 25     32 35  39
    static constexpr const char* text = "Marie moved from Paris to Berlin in May.";
    // Declared before the analyzer, whose initialiser uses it. Members are destroyed in reverse
    // order, so the analyzer's handle is given back before the engine's.
    Object engine = new_engine();
    Object analyzer = new_analyzer(engine, R"({"language":"english"})");

    // Makes a new result on each call, since filtering changes a result in place. Spans are half
    // open: "Paris" is 17 to 22. Trip covers 0 to 32 and so encloses Person and both City
    // concepts, which lets the tests take out an outer concept and keep those inside it.
    Object annotated() {
        Object result = analyze(analyzer, text);
        struct Span {
            uint32_t begin, end;
            const char* uri;
        };
        for (const Span& span : {Span{0, 32, "Trip"}, Span{0, 5, "Person"}, Span{17, 22, "City"},
                                 Span{26, 32, "City"}, Span{36, 39, "Date"}}) {
            ApiStatus status = fresh_status();
            void* added =
                dax_api_add_concept(result.handle, span.begin, span.end, span.uri, false, &status);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and does
            // not compile in a function that returns one.
            EXPECT_NE(added, nullptr);
            EXPECT_EQ(status.code, 0) << status.message;
        }
        return result;
    }

    void process(const Object& filter, const Object& result) {
        ApiStatus status = fresh_status();
        dax_api_filter_process(filter.handle, result.handle, &status);
        EXPECT_EQ(status.code, 0) << status.message;
    }
};

using Concepts = std::multiset<std::tuple<int, int, std::string>>;

// A multiset makes the comparison independent of order while equal concepts on the same span still
// count one by one, which the test with two threads relies on.
Concepts concepts_in(const nlohmann::json& json) {
    Concepts found;
    for (const auto& sentence : json["sentences"])
        for (const auto& c : sentence["concepts"]) found.emplace(c["begin"], c["end"], c["uri"]);
    return found;
}

TEST_F(FilterOnResult, KeepsTheNamedConceptsAndTheTokens) {
    const std::tuple<int, int, std::string> trip{0, 32, "Trip"}, person{0, 5, "Person"},
        paris{17, 22, "City"}, berlin{26, 32, "City"}, may{36, 39, "Date"};
    struct Row {
        std::string filter;
        Concepts kept;
    };
    // An empty filter keeps nothing; it does not mean "no filtering". Naming a concept the text
    // lacks does no harm, as "Date,Country" shows by keeping May alone.
    const Row rows[] = {
        {"City,Person,Date,Trip", {trip, person, paris, berlin, may}},
        {"City,Person", {person, paris, berlin}},
        {" City ", {paris, berlin}},
        {"Date,Country", {may}},
        {"city,PERSON", {}},  // URIs match exactly
        {"Country", {}},
        {"", {}},
    };
    for (const Row& row : rows) {
        // Each row needs a result of its own, because the filter of the row before has already
        // taken concepts out.
        const Object result = annotated();
        const nlohmann::json before = result_json(result);
        process(new_filter(row.filter), result);
        const nlohmann::json after = result_json(result);
        EXPECT_EQ(concepts_in(after), row.kept) << row.filter;
        // A sentence that loses all its concepts must remain, or the sentence indexes of before
        // and after would no longer match.
        ASSERT_EQ(after["sentences"].size(), before["sentences"].size());
        EXPECT_EQ(after["sentences"][0]["tokens"], before["sentences"][0]["tokens"]) << row.filter;
    }
}

TEST_F(FilterOnResult, ConceptsTakenOutStayInTheStreamMarkedDeleted) {
    const Object result = annotated();
    process(new_filter("City"), result);
    std::multiset<std::pair<std::string, bool>> concept_entries;
    // The second argument asks for the internal form, which lists the entries of the stream with
    // their deleted flag. All five concepts are still there, three of them marked.
    const nlohmann::json internal = result_json(result, true);
    for (const auto& entry : internal["sentences"][0])
        if (entry["kind"] == "concept") concept_entries.emplace(entry["uri"], entry["deleted"]);
    const std::multiset<std::pair<std::string, bool>> expected = {
        {"Trip", true}, {"Person", true}, {"City", false}, {"City", false}, {"Date", true}};
    EXPECT_EQ(concept_entries, expected);
}

TEST_F(FilterOnResult, FiltersOneAfterAnotherKeepWhatBothName) {
    const Object result = annotated();
    // The first pass leaves Person and two City concepts, the second takes out both City concepts.
    // Date is named by the second filter but is already gone and does not come back.
    process(new_filter("City,Person"), result);
    process(new_filter("Person,Date"), result);
    EXPECT_EQ(concepts_in(result_json(result)), (Concepts{{0, 5, "Person"}}));
    // A concept taken out is not found any more, though its tokens still are.
    ApiStatus status = fresh_status();
    // Finding nothing is an answer and not a failure: null, with a status code of 0.
    EXPECT_EQ(dax_api_get_concept(result.handle, 17, 22, "City", false, &status), nullptr);
    EXPECT_EQ(status.code, 0) << status.message;
}

TEST_F(FilterOnResult, HugeSetsWork) {
    std::string concepts;
    // Counting down hands the names over far from sorted order. With "Date" the set has 100001
    // members, and "Date" comes first because D sorts before u.
    for (int i = 100000; i > 0; --i) concepts += "urn:concept:" + std::to_string(i) + ",";
    concepts += "Date";
    const Object filter = new_filter(concepts);
    const std::string info = info_of(filter);
    std::vector<std::string> items;
    for (size_t start = 0; start <= info.size();) {
        // For the last item find gives npos, which min turns into the text's size; start then
        // becomes size + 1 and ends the loop. With <= in the condition, a comma at the very end
        // would show up as an empty item.
        const size_t comma = std::min(info.find(',', start), info.size());
        items.push_back(info.substr(start, comma - start));
        start = comma + 1;
    }
    EXPECT_EQ(items.size(), 100001u);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
    EXPECT_EQ(std::set<std::string>(items.begin(), items.end()).size(), items.size());
    EXPECT_EQ(items.front(), "Date");
    EXPECT_EQ(info_of(new_filter(info)), info);

    const Object result = annotated();
    process(filter, result);
    EXPECT_EQ(concepts_in(result_json(result)), (Concepts{{36, 39, "Date"}}));
}

// Filtering takes the result's lock like every other change, so concepts added on another
// thread meanwhile are either filtered or added after; none is half seen.
TEST_F(FilterOnResult, FiltersWhileAnotherThreadAddsConcepts) {
    const Object result = annotated();
    const Object filter = new_filter("City");
    std::thread adder([&] {
        for (int i = 0; i < 300; ++i) {
            ApiStatus status = fresh_status();
            // Odd rounds add City and even ones Date, 150 of each, all on the span of "May".
            dax_api_add_concept(result.handle, 36, 39, i % 2 ? "City" : "Date", false, &status);
            EXPECT_EQ(status.code, 0) << status.message;
        }
    });
    for (int i = 0; i < 300; ++i) process(filter, result);
    adder.join();
    // A Date added after the loop's last pass could still be there, so one more pass runs once the
    // adder has ended. What remains is Paris, Berlin and the 150 added City concepts.
    process(filter, result);
    const Concepts kept = concepts_in(result_json(result));
    EXPECT_EQ(kept.size(), 2u + 150u);
    for (const auto& c : kept) EXPECT_EQ(std::get<2>(c), "City");
}

TEST_F(FilterOnResult, LogsTheSetSizeAndWhatItTookOut) {
    // Has to exist before the filter does, since the first line looked for is written when the
    // filter is created.
    LogCapture log;
    const Object filter = new_filter("City,Person,City");
    // City is given twice but counts once. The filter then takes out Trip and Date, the two of the
    // five concepts it does not name.
    EXPECT_TRUE(log.contains("created with 2 concept(s)"));
    const Object result = annotated();
    process(filter, result);
    EXPECT_TRUE(log.contains(" took 2 concept(s) out of result "));
}

TEST_F(FilterOnResult, RefusesHandlesOfTheWrongKindOrReleased) {
    const Object filter = new_filter("City");
    const Object result = annotated();
    void* released = nullptr;
    {
        // The end of this block gives back the filter's only reference, leaving a bare address.
        // The live filter and result were made earlier, so neither can have taken that address
        // over.
        const Object gone = new_filter("Date");
        released = gone.handle;
    }
    const auto handle_text = [](const void* handle) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", handle);
        return std::string(text);
    };
    struct Row {
        void* filter;
        void* result;
        std::string message;
    };
    // One handle is bad in each row, so the message shows which of the two was refused and what
    // kind was expected in its place.
    const Row rows[] = {
        {released, result.handle,
         "invalid handle " + handle_text(released) +
             ": no live engine object has it (released, or never created by this engine)"},
        {result.handle, result.handle,
         "handle " + handle_text(result.handle) + " names a analysis result, not a filter"},
        {filter.handle, engine.handle,
         "handle " + handle_text(engine.handle) + " names a engine, not a analysis result"},
        {nullptr, result.handle, "null handle where a live filter was expected"},
        {filter.handle, nullptr, "null handle where a live analysis result was expected"},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh_status();
        dax_api_filter_process(row.filter, row.result, &status);
        EXPECT_EQ(failure_of(status), (Failure{1, row.message}));
    }
    ApiStatus status = fresh_status();
    // A value other than 0 shows that the refused call resets the length, so a caller who ignores
    // the status does not read past a null text.
    size_t length = 7;
    EXPECT_EQ(dax_api_filter_info(analyzer.handle, &length, &status), nullptr);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(concepts_in(result_json(result)).size(), 5u) << "a refused call changed the result";
}

TEST_F(FilterOnResult, OverridesReplaceOrFailTheWork) {
    const Object filter = new_filter("City");
    const Object result = annotated();

    // The reply is the text "a,b,c" of 5 bytes with a reported length of 3, so the caller sees
    // "a,b".
    kelvra_test_reply_next("dax_api_filter_info", kelvra_test_text, "a,b,c", 5, 3, -1);
    ApiStatus status = fresh_status();
    size_t length = 0;
    const char* info = dax_api_filter_info(filter.handle, &length, &status);
    EXPECT_EQ(std::string(info, length), "a,b");
    EXPECT_EQ(info_of(filter), "City") << "the reply is for one call only";

    // This failure comes before the work, so all five concepts stay. The one set further down
    // comes after the work, so only the two City concepts are left although the status is the same
    // code.
    kelvra_test_fail_next("dax_api_filter_process", 2, "no filtering today");
    status = fresh_status();
    dax_api_filter_process(filter.handle, result.handle, &status);
    EXPECT_EQ(failure_of(status), (Failure{2, "no filtering today"}));
    EXPECT_EQ(concepts_in(result_json(result)).size(), 5u) << "a failure before the work did it";

    kelvra_test_fail_after_next("dax_api_filter_process", 2, "filtered, then failed");
    status = fresh_status();
    dax_api_filter_process(filter.handle, result.handle, &status);
    EXPECT_EQ(failure_of(status), (Failure{2, "filtered, then failed"}));
    EXPECT_EQ(concepts_in(result_json(result)).size(), 2u) << "a failure after the work undid it";

    kelvra_test_fail_next("dax_api_create_filter", 4, "no filters");
    status = fresh_status();
    EXPECT_EQ(dax_api_create_filter("City", 4, &status), nullptr);
    EXPECT_EQ(failure_of(status), (Failure{4, "no filters"}));
}

}  // namespace
