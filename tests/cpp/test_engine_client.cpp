// The client's Engine over the real engine library.
#include "engine_fixture.h"
#include "log_capture.h"
#include "sdk/client/engine.h"

using kelvra::common::Options;
using kelvra::engine::Engine;

namespace {

using EngineClientTest = EngineTest;

TEST_F(EngineClientTest, AnswersFromTheOptionsItWasBuiltWith) {
    Engine engine(Options{{"language", "german"}, {"team", "kelvra"}});
    EXPECT_EQ(engine.property("language"), "german");
    EXPECT_EQ(engine.property("team"), "kelvra") << "unknown options are kept";
    EXPECT_EQ(engine.property("version"), "1.0.0");
    EXPECT_EQ(engine.languages(), "dutch,english,french,german,italian,spanish");
    const auto info = nlohmann::json::parse(engine.info());
    EXPECT_EQ(info["language"], "german");
    EXPECT_EQ(info["options"]["team"], "kelvra");
}

TEST_F(EngineClientTest, CopiesShareTheEngineAndKeepTheOptions) {
    Engine engine(Options{{"language", "dutch"}});
    {
        Engine copy(engine);
        EXPECT_EQ(copy.handle, engine.handle);
        EXPECT_EQ(copy.options(), engine.options());
        // Making the copy leaves the third count at 0, and destroying it at the end of the block
        // raises that count to 1. The other two do not change, so the copy uses the same engine
        // and builds no second one.
        EXPECT_EQ(counts_of(engine.handle), (HandleCounts{1, 1, 0}));
    }
    EXPECT_EQ(counts_of(engine.handle), (HandleCounts{1, 1, 1}));
}

TEST_F(EngineClientTest, AFailedCreationAdoptsNothing) {
    kelvra_test_fail_next("dax_api_get_engine", 2, "no engine today");
    // Set as a trap: if the client went on to construct after the failed creation, this message
    // would replace the expected one.
    kelvra_test_fail_next("dax_api_construct", 1, "construct must not be called");
    try {
        Engine engine(Options{});
        FAIL() << "the failure was not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no engine today");
    }
    // Clears the trap, which was never used and would otherwise hit a later test.
    kelvra_test_reset();
}

TEST_F(EngineClientTest, InvalidUtf8OptionsNeverReachTheEngine) {
    // The byte 0xff never occurs in UTF-8, so writing the options as JSON throws first. Had the
    // engine been called, this failure would surface as a different exception.
    kelvra_test_fail_next("dax_api_get_engine", 2, "the engine was called");
    EXPECT_THROW(Engine(Options{{"language", "\xff"}}), nlohmann::json::type_error);
    kelvra_test_reset();
}

TEST_F(EngineClientTest, PurgePassesAStringsTextAndOtherValuesAsJson) {
    Engine engine(Options{});
    LogCapture log;
    // A json string is passed as its bare text, news, without JSON quotes. Other values are
    // written as JSON, with the object's keys in sorted order, so "a" precedes "b" in the log.
    EXPECT_FALSE(engine.purge(nlohmann::json("news")));
    EXPECT_FALSE(engine.purge(nlohmann::json{{"b", 1}, {"a", "x"}}));
    EXPECT_TRUE(log.contains(R"(purging domains "news")"));
    EXPECT_TRUE(log.contains(R"(purging domains "{"a":"x","b":1}")"));
    EXPECT_FALSE(engine.release_domain("news")) << "nothing was loaded";
}

TEST_F(EngineClientTest, UnknownLanguagesAndPropertiesAreClearErrors) {
    try {
        Engine engine(Options{{"language", "klingon"}});
        FAIL() << "an unknown language was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find(R"(unknown language "klingon")"), std::string::npos);
    }
    Engine engine(Options{});
    EXPECT_THROW(engine.property("colour"), std::logic_error);
}

}  // namespace
