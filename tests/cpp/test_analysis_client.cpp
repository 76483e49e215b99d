// The client's Analyzer and Results over the real engine, with its fault injection.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "sdk/client/analyzer.h"

using kelvra::analyzer::Analyzer;
using kelvra::analyzer::Results;
using kelvra::common::Options;
using kelvra::engine::Engine;

namespace {

// An engine whose lexicons are small files of the test's own, so the client is tested
// apart from the bundled data.
Options engine_options() {
    // The lambda runs on the first call only, so the six files are written once per process and
    // later calls return the same folder.
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "kelvra-client-lexicons";
        std::filesystem::create_directories(path);
        for (const char* language : {"dutch", "english", "french", "german", "italian", "spanish"})
            std::ofstream(path / (std::string(language) + ".tsv")) << "the\tDet\n";
        return path.string();
    }();
    return {{"lexicon_folder", folder}};
}

// GoogleTest constructs the members before SetUp and destroys them after TearDown, so the handles
// of engine and analyzer are in both of the sets that EngineTest compares and do not count as
// leaks.
class AnalysisClientTest : public EngineTest {
protected:
    // Must stay declared before analyzer, which is constructed from it; the members are destroyed
    // in reverse order, analyzer first.
    Engine engine{engine_options()};
    Analyzer analyzer{engine, {{"language", "english"}}};
};

// Runs one failure in place of the call and one after its work is done. The counters are compared
// as differences, because setting up the fixture may already have moved them: two rounds with one
// reference each on analyzer and engine give 2 added and 2 dropped.
TEST_F(AnalysisClientTest, AFailedAnalysisGivesAllThreeReferencesBack) {
    const HandleCounts analyzer_before = counts_of(analyzer.handle);
    const HandleCounts engine_before = counts_of(engine.handle);
    const auto live_before = live_handles();
    for (bool after_work : {false, true}) {
        if (after_work)
            kelvra_test_fail_after_next("dax_api_analyze_document", 2, "analysis failed");
        else
            kelvra_test_fail_next("dax_api_analyze_document", 2, "analysis failed");
        // Code 2 has to arrive as std::runtime_error in both rounds; code 4 is expected as
        // std::logic_error further down.
        EXPECT_THROW(analyzer.process_results("Some text.", {}), std::runtime_error);
    }
    EXPECT_EQ(live_handles(), live_before) << "the result returned with the failure was released";
    const HandleCounts analyzer_after = counts_of(analyzer.handle);
    const HandleCounts engine_after = counts_of(engine.handle);
    EXPECT_EQ(analyzer_after.add_ref - analyzer_before.add_ref, 2u);
    EXPECT_EQ(analyzer_after.dec_ref - analyzer_before.dec_ref, 2u);
    EXPECT_EQ(engine_after.add_ref - engine_before.add_ref, 2u);
    EXPECT_EQ(engine_after.dec_ref - engine_before.dec_ref, 2u);
}

TEST_F(AnalysisClientTest, AResultKeepsItsAnalyzerAndEngineAlive) {
    void* analyzer_handle;
    // The engine and analyzer wrappers are locals of the lambda and are gone once it returns, so
    // from here on only what kept holds can keep their handles alive.
    Results kept = [&] {
        Engine own(engine_options());
        Analyzer temporary(own, {{"language", "english"}});
        analyzer_handle = temporary.handle;
        return temporary.process_results("Kept alive.", {});
    }();
    // Looks the address up in the engine's list of live handles and never reads through it, so the
    // check would also be sound for a released handle.
    EXPECT_TRUE(is_live(analyzer_handle));
    EXPECT_NE(kept.to_json().find("\"Kept\""), std::string::npos);
}

// Both wrappers share one handle, and the second analysis changes what it holds: the first
// wrapper, made by the English analyzer, now reports german too.
TEST_F(AnalysisClientTest, ProcessAnalysesTheSameEngineResultAgain) {
    Results result = analyzer.process_results("Ein kleiner Test.", {});
    Analyzer german(engine, {{"language", "german"}});
    Results again = german.process(result);
    EXPECT_EQ(again.handle, result.handle);
    EXPECT_EQ(again.to_json(), result.to_json());
    EXPECT_NE(result.to_json().find("\"language\":\"german\""), std::string::npos);
}

// Re-analysis on one thread while another adds concepts to the same result: every concept
// added is in the result at the end, whichever document it was added to.
TEST_F(AnalysisClientTest, ConceptsAddedDuringReanalysisAreKept) {
    std::string text;
    constexpr uint32_t words = 2000;
    // Word i covers the characters from 5i up to 5i + 4, without its space: word 3 is 15 to 19.
    // The adding and the final lookup both rely on this.
    for (uint32_t i = 0; i < words; ++i) text += "word ";  // 5 characters a word
    Results result = analyzer.process_results(text, {});
    std::atomic<bool> adding{true};
    std::atomic<uint32_t> reanalyses{0};
    std::thread reanalysing([&] {
        // The counter moves only after process returns, so a change seen by the other thread means
        // a re-analysis has completed.
        for (; adding; ++reanalyses) analyzer.process(result);
    });
    for (uint32_t i = 0; i < words; ++i) {
        // Every few concepts, wait for a re-analysis to finish, so that adding spans many.
        if (i % 20 == 0)
            for (const uint32_t seen = reanalyses; reanalyses == seen;) std::this_thread::yield();
        // Passing false asks for a new concept, not for one already there. With 2000 words and a
        // wait at every 20th, at least 100 re-analyses end while concepts are being added.
        EXPECT_NE(result.add_concept(5 * i, 5 * i + 4, "added", false), nullptr) << i;
    }
    adding = false;
    reanalysing.join();
    // One more pass after the join, so that concepts added after the thread's last round also go
    // through a re-analysis before they are counted.
    analyzer.process(result);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < words; ++i) kept += result.get_concept(5 * i, 5 * i + 4, "added", false) != nullptr;
    EXPECT_EQ(kept, words);
}

// No text is not an error: the result has an empty list of sentences and still names the
// analyzer's language.
TEST_F(AnalysisClientTest, EmptyTextAndOptions) {
    Results empty = analyzer.process_results("", {});
    EXPECT_NE(empty.to_json().find("\"sentences\":[]"), std::string::npos);
    EXPECT_EQ(empty.language(), "english");
}

TEST_F(AnalysisClientTest, FilenameTakesExactlyTheSizeWrittenBackOrIsRefused) {
    EXPECT_EQ(analyzer.filename(), engine_options()["lexicon_folder"] + "/english.tsv");
    // Eight characters are offered with a size of 5, and the name must be the first five: the size
    // decides, not the length of the text.
    kelvra_test_reply_next("dax_api_analyze_filename", kelvra_test_text, "abcdefgh", 8, 5, 1);
    EXPECT_EQ(analyzer.filename(), "abcde");
    kelvra_test_reply_next("dax_api_analyze_filename", kelvra_test_text, "", 0, 900, 0);
    try {
        analyzer.filename();
        // FAIL returns from the test without throwing, so the handler below sees only what
        // filename itself raises.
        FAIL() << "a refusal was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "analyzer filename to big.");
    }
}

TEST_F(AnalysisClientTest, EmptyResultsAnswerWithoutAskingTheEngine) {
    // The exception shows that even a default Results passes its null handle to dax_api_construct.
    // The fault is used up by that call, so the next Results is built normally.
    kelvra_test_fail_next("dax_api_construct", 1, "construct called");
    EXPECT_THROW(Results{}, kelvra::common::Exception) << "the null handle is still adopted";
    Results empty;
    for (const char* function : {"dax_api_get_result_json_buffer",
                                 "dax_api_get_result_json_metadata_buffer",
                                 "dax_api_get_internal_result_json_buffer"})
        kelvra_test_fail_next(function, 1, "the engine was asked");
    EXPECT_EQ(empty.to_json(), "");
    EXPECT_EQ(empty.metadata(), "");
    EXPECT_EQ(empty.internal_annotations(), "");
    EXPECT_EQ(empty.analyzer_reference().handle, nullptr);
    EXPECT_EQ(empty.engine_reference().handle, nullptr);
    // The calls above never reached the engine, so the three faults are still waiting; the reset
    // drops them.
    kelvra_test_reset();
}

// A processor that only overrides process: analysing text gives the empty result.
struct ProcessOnly : kelvra::common::CallableInterface {
    Results process(Results results) override { return results; }
};

TEST_F(AnalysisClientTest, TheDefaultProcessResultsIsTheEmptyResult) {
    ProcessOnly processor;
    Results empty = processor.process_results("ignored", {});
    EXPECT_EQ(empty.handle, nullptr);
    EXPECT_EQ(empty.to_json(), "");
}

TEST_F(AnalysisClientTest, LanguageAndIdAreAskedOnceUnlessEmpty) {
    Results result = analyzer.process_results("Cached.", {});
    EXPECT_EQ(result.language(), "english");
    // The fault would turn a second question to the engine into an exception, so the answer below
    // can only come from the wrapper's own cache.
    kelvra_test_fail_next("dax_api_get_result_language_buffer", 1, "asked again");
    EXPECT_EQ(result.language(), "english") << "answered from the cache";
    kelvra_test_reset();

    // The scripted empty id is returned as it is but not cached, so the next id() asks the engine
    // again and gets the real one, 16 characters long.
    kelvra_test_reply_next("dax_api_get_result_id_buffer", kelvra_test_text, "", 0, -1, -1);
    EXPECT_EQ(result.id(), "");
    const std::string id = result.id();
    EXPECT_EQ(id.size(), 16u) << "an empty answer was not kept";

    // A copy starts with empty caches and asks for itself.
    Results copy(result);
    kelvra_test_fail_next("dax_api_get_result_language_buffer", 1, "asked");
    EXPECT_THROW(copy.language(), kelvra::common::Exception);
}

TEST_F(AnalysisClientTest, AnnotationCallsCheckTheStatus) {
    Results result = analyzer.process_results("Mary lives in Paris.", {});
    // Spans are character offsets with an exclusive end: in "Mary lives in Paris." the name Paris
    // covers 14 to 19, and Mary 0 to 4.
    void* added = result.add_concept(14, 19, "City", false);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(result.get_concept(14, 19, "City", false), added);
    // With true as the last argument a lookup accepts a concept that covers the span, here 14 to
    // 16 inside 14 to 19; the lookup above, with false, names the span itself.
    EXPECT_EQ(result.get_concept(14, 16, "City", true), added) << "the concept covering the span";
    // Finding nothing is an ordinary answer, a null pointer without an exception.
    EXPECT_EQ(result.get_concept(0, 4, "", false), nullptr);
    EXPECT_EQ(result.add_concept(14, 19, "City", true), added) << "reused";
    EXPECT_NE(result.add_concept(14, 19, "City", false), added) << "a second one";
    kelvra_test_fail_next("dax_api_get_byte_offset", 4, "offset refused");
    EXPECT_THROW(result.get_byte_offset(3), std::logic_error);
    // No fault is injected here: the engine itself refuses to remove a part of speech the token
    // does not have, and the client turns that status into the exception.
    EXPECT_THROW(result.remove_pos(0, 4, "Unknown", false), std::logic_error);
}

}  // namespace
