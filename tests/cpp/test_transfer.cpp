// Taking texts over from the engine, each style at its limits.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "sdk/client/engine.h"
#include "sdk/client/transfer.h"

using namespace kelvra::common;
using kelvra::engine::Engine;

namespace {

using TransferTest = EngineTest;

// Checks how text results cross from the engine's C interface into C++ strings, for each way of
// sizing the buffer. Most tests queue a scripted reply for one named engine function, then call
// the wrapper that reaches it and compare what it kept. The queue must be filled before the call,
// and a wrapper that tries twice consumes two replies in order. The fit-flag and library-text
// tests hand lambdas straight to the transfer helpers, so they need no engine.
void reply_text(const char* function, const std::string& text, int64_t size = -1,
                int32_t boolean = -1) {
    kelvra_test_reply_next(function, kelvra_test_text, text.data(), text.size(), size, boolean);
}

TEST_F(TransferTest, LibraryBufferCopiesExactlyTheLengthGiven) {
    Engine engine(Options{});
    // The reported size of 5 goes with a null pointer, so the pointer has to be checked before the
    // length is used.
    kelvra_test_reply_next("dax_api_engine_info", kelvra_test_null, nullptr, 0, 5, -1);
    EXPECT_EQ(engine.info(), "") << "a null pointer";
    reply_text("dax_api_engine_info", std::string("a\0b", 3));
    EXPECT_EQ(engine.info(), std::string("a\0b", 3)) << "NUL bytes are part of the text";
    // The reported size wins over the text's own end: 7 of the 14 bytes are kept.
    reply_text("dax_api_engine_languages", "english,german", 7);
    EXPECT_EQ(engine.languages(), "english");
}

TEST_F(TransferTest, CallerBufferKeepsAtMostItsCapacity) {
    Engine engine(Options{});
    struct Row {
        std::string text;
        int64_t reported;
        std::string kept;
    };
    const std::string long_text(600, 'p');
    // The buffer holds 512 bytes. 511 letters plus a two-byte character make 513, so only half of
    // that character would fit and the cut falls back to 511. With a three-byte character after
    // 510 letters the cut falls back to 510, while 510 plus two bytes fills the buffer exactly and
    // stays whole.
    const Row rows[] = {
        {long_text, 600, long_text.substr(0, 512)},
        {long_text.substr(0, 512), 512, long_text.substr(0, 512)},
        {"value", 0, ""},
        {"value", 3, "val"},
        // A text longer than the buffer is cut before a character the cut would split.
        {std::string(511, 'p') + "\xc3\xa9", 513, std::string(511, 'p')},
        {std::string(510, 'p') + "\xe6\x97\xa5", 513, std::string(510, 'p')},
        {std::string(510, 'p') + "\xc3\xa9", 512, std::string(510, 'p') + "\xc3\xa9"},
    };
    for (const Row& row : rows) {
        reply_text("dax_api_engine_property", row.text, row.reported);
        EXPECT_EQ(engine.property("k"), row.kept) << "reported " << row.reported;
    }
}

TEST_F(TransferTest, PropertyOfAReal600ByteOptionIsCut) {
    // No reply is queued here, so the 600 bytes travel through the engine's own property call.
    Engine engine(Options{{"note", std::string(600, 'n')}});
    EXPECT_EQ(engine.property("note"), std::string(512, 'n'));
    EXPECT_EQ(engine.property(std::string("language\0ignored", 16)), "auto")
        << "the key ends at its first NUL";
}

TEST(FitFlag, OneAttemptAndARefusalWhateverSizeCameBack) {
    struct Row {
        bool fits;
        size_t written_back;
        const char* outcome;  // the text kept, or nullptr for the refusal
    };
    // An accepted call keeps as many bytes as were written back, so 7 turns "file.kdom" into
    // "file.kd". A refused call fails the same way whether the size that came back is above the
    // buffer (900) or below it (10).
    const Row rows[] = {
        {true, 7, "file.kd"},
        {true, 500, nullptr},  // all 500 bytes: checked by length below
        {false, 900, nullptr},
        {false, 10, nullptr},
    };
    for (const Row& row : rows) {
        int calls = 0;
        auto call = [&](char* buffer, size_t* size, ApiStatus*) {
            ++calls;
            EXPECT_EQ(*size, 500u);
            // Filling the whole buffer leaves no NUL in it, so the 500-byte row passes only if the
            // length comes from the size and not from a search for a terminator.
            std::memset(buffer, 'f', *size);
            // Nine bytes are the name without its terminator.
            std::memcpy(buffer, "file.kdom", 9);
            *size = row.written_back;
            return row.fits;
        };
        if (row.fits) {
            const std::string kept = take_fit_buffer("analyzer filename to big.", call);
            EXPECT_EQ(kept.size(), row.written_back);
            if (row.outcome) {
                EXPECT_EQ(kept, row.outcome);
            }
        } else {
            try {
                take_fit_buffer("analyzer filename to big.", call);
                // This records the failure without leaving the test, so the call count below is
                // still checked.
                ADD_FAILURE() << "a refusal was accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "analyzer filename to big.");
            }
        }
        EXPECT_EQ(calls, 1);
    }
}

TEST(LibraryText, CopiesUpToTheNulAndTreatsNullAsEmpty) {
    EXPECT_EQ(take_library_text([](ApiStatus*) { return "abc\0def"; }), "abc");
    // The return type is spelled out because a bare nullptr would be deduced as std::nullptr_t,
    // not as a character pointer.
    EXPECT_EQ(take_library_text([](ApiStatus*) -> const char* { return nullptr; }), "");
    // A nonzero status code outranks the returned text, and a JSON message selects the JSON
    // exception type.
    EXPECT_THROW(take_library_text([](ApiStatus* status) -> const char* {
                     status->code = 5;
                     std::strcpy(status->message, R"({"error":"bad"})");
                     return "ignored";
                 }),
                 JsonException);
}

TEST_F(TransferTest, GrowOnceRetriesWithTheSizeAskedFor) {
    const std::string list = "alpha,beta,,gamma";
    // The first reply refuses and asks for 2000 bytes, the second accepts. The empty entry between
    // the two commas is dropped from the result.
    reply_text("dax_api_get_domain_concept_list", "", 2000, 0);
    reply_text("dax_api_get_domain_concept_list", list, -1, 1);
    EXPECT_EQ(get_domain_concepts("any"), (std::vector<std::string>{"alpha", "beta", "gamma"}));

    // An accepted first attempt is enough, so a single reply is queued.
    reply_text("dax_api_get_domain_concept_list", "x,y", -1, 1);
    EXPECT_EQ(get_domain_concepts("any"), (std::vector<std::string>{"x", "y"}));
}

TEST_F(TransferTest, GrowOnceRefusedTwiceHasItsOwnMessage) {
    reply_text("dax_api_get_domain_concept_list", "", 2000, 0);
    // Asking for still more room on the second refusal earns no third attempt.
    reply_text("dax_api_get_domain_concept_list", "", 4000, 0);
    try {
        get_domain_concepts("any");
        FAIL() << "two refusals were accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot allocate buffer for domain groups");
    }
}

TEST_F(TransferTest, GrowOnceStopsAtAFailureTheEngineReports) {
    // The scripted failure is used up by the next call; the unknown name after it gets its answer
    // from the engine itself.
    kelvra_test_fail_next("dax_api_get_domain_concept_list", 1, "no such domain");
    EXPECT_THROW(get_domain_concepts("any"), Exception);
    try {
        get_domain_concepts("no-such-domain");
        FAIL() << "an unknown domain was read";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("not found on the domain search path"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(get_domain_concepts("../etc/passwd"), std::logic_error) << "a path is not a name";
}

// A real domain file whose list needs more than the first 1024 bytes.
TEST_F(TransferTest, GrowOnceReadsALongListFromADomainFile) {
    const auto folder = std::filesystem::temp_directory_path() / "kelvra-transfer-test";
    std::filesystem::create_directories(folder);
    nlohmann::json concepts = nlohmann::json::array();
    std::vector<std::string> expected;
    // The names take 90 + 900 + 2200 bytes and the 299 commas bring the list to 3489, well past
    // the first buffer.
    for (int i = 0; i < 300; ++i) {
        expected.push_back("concept_" + std::to_string(i));
        concepts.push_back(expected.back());
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine reads it.
    std::ofstream(folder / "big.kdom") << nlohmann::json{{"concepts", concepts}}.dump();
    ::setenv("KELVRA_DOMAIN_PATH", folder.c_str(), 1);
    // The result is held until the variable and the folder are gone, so a mismatch below leaves
    // neither behind.
    const auto read = get_domain_concepts("big");
    ::unsetenv("KELVRA_DOMAIN_PATH");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(read, expected);
}

}  // namespace
