// The client's Domain, Filter and LanguageIdentifier over the real engine: what they send,
// what they keep, and the references they take and give back.
#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "sdk/client/domain.h"
#include "sdk/client/filter.h"
#include "sdk/client/language_identifier.h"

using kelvra::common::Options;
using kelvra::domain::Domain;
using kelvra::engine::Engine;
using kelvra::filter::Filter;
using kelvra::language_identifier::LanguageIdentifier;

namespace {

using ClientObjectsTest = EngineTest;

TEST_F(ClientObjectsTest, ADomainKeepsItsOwnNameOverTheOnesOptions) {
    // Declared before the objects made from it, here and in the tests below, so it is destroyed
    // after them.
    Engine engine(Options{});
    Domain domain(engine, "english_entities", {{"name", "other"}, {"level", "2"}});
    // The name passed as an argument replaces "other", while level is kept as given. The next line
    // shows that the name is added even to empty options.
    EXPECT_EQ(domain.options(), (Options{{"level", "2"}, {"name", "english_entities"}}));
    EXPECT_EQ(Domain(engine, "english_entities", {}).options(), (Options{{"name", "english_entities"}}));
    EXPECT_NE(std::string(domain.info()).find("\"english_entities\""), std::string::npos);
}

TEST_F(ClientObjectsTest, AFailedLoadAdoptsNothingAndCopiesNoEngine) {
    Engine engine(Options{});
    // Taken just before the attempt. A constructor that throws gets no destructor call, so
    // whatever it had acquired must be given back by the time the exception arrives, or the counts
    // would differ.
    const HandleCounts before = counts_of(engine.handle);
    EXPECT_THROW(Domain(engine, "no_such_domain", {}), std::logic_error);
    EXPECT_EQ(counts_of(engine.handle), before);
}

TEST_F(ClientObjectsTest, FiltersFromASetAndFromItsTextAreTheSame) {
    // A std::set is sorted, so "b", "a" comes out as "a,b" whatever the order written.
    EXPECT_EQ(Filter(std::set<std::string>{"b", "a"}).info(), "a,b");
    EXPECT_EQ(Filter(std::string("a,b")).info(), "a,b");
    EXPECT_EQ(Filter(std::set<std::string>{}).info(), "");
}

TEST_F(ClientObjectsTest, ACopiedIdentifierSharesOnlyTheIdentifier) {
    Engine engine(Options{{"language", "german"}});
    LanguageIdentifier identifier(engine, {{"languages", "german,english"}});
    const LanguageIdentifier copy(identifier);
    EXPECT_EQ(copy.handle, identifier.handle);
    // The options stay with the original. The copy has the same handle and can identify a language
    // without them.
    EXPECT_TRUE(copy.options().empty());
    EXPECT_EQ(identifier.options(), (Options{{"languages", "german,english"}}));
    EXPECT_EQ(copy.language_identification("Der Hund schläft im warmen Garten hinter dem Haus."),
              "german");
}

TEST_F(ClientObjectsTest, ASectionResultIsGivenBackOnceWhetherItsJsonSucceedsOrNot) {
    Engine engine(Options{});
    LanguageIdentifier identifier(engine, {});
    for (bool fail : {false, true}) {
        // Counted anew in each pass, after the engine and identifier exist, so that only what the
        // call leaves behind makes a difference.
        const auto live_before = live_handles();
        // Makes the JSON step fail after the section result has been obtained, the path on which
        // the result could be left unreleased.
        if (fail) kelvra_test_fail_next("dax_api_language_identification_section_json", 2, "no json");
        try {
            const std::string json = identifier.language_identification_section(
                "This paragraph is written in English and talks about the weather.");
            // Reached only if nothing was thrown, so in the failing pass this line itself reports
            // the missing exception; the catch block does the reverse.
            EXPECT_FALSE(fail);
            EXPECT_EQ(json.front(), '[');
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(fail);
            EXPECT_STREQ(e.what(), "no json");
        }
        EXPECT_EQ(live_handles(), live_before) << "the section result was released";
    }
}

}  // namespace
