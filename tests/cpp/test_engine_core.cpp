// What the engine library does with input it cannot use, called as any SDK caller would.
#include <cstring>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "log_capture.h"

namespace {

using EngineCoreTest = EngineTest;

// Sets the code alone; the message holds nothing to rely on until a call has written it.
// Assertions stream it only when they fail.
ApiStatus fresh() {
    ApiStatus status;
    status.code = 0;
    return status;
}

TEST_F(EngineCoreTest, RefusesOptionsThatAreNotAJsonObjectOfTexts) {
    struct Row {
        std::string json;
        const char* message_part;
    };
    // The rows go from the outside in: text that does not parse, a top level of the wrong type, a
    // value of the wrong type, a text that is no known language. The row with \xff is well formed
    // but for its encoding, and gets the message of broken syntax.
    const Row rows[] = {
        {"{\"language\": ", "engine options are not valid JSON"},
        {"[1, 2]", "must be a JSON object of texts, not array"},
        {R"({"language": 4})", R"(the value of "language" must be a text, not number)"},
        {"{\"k\": \"\xff\"}", "engine options are not valid JSON"},
        {R"({"language": "klingon"})", R"(unknown language "klingon")"},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh();
        EXPECT_EQ(dax_api_get_engine(row.json.data(), row.json.size(), &status), nullptr) << row.json;
        EXPECT_EQ(status.code, 4) << row.json;
        EXPECT_NE(std::strstr(status.message, row.message_part), nullptr)
            << row.json << " gave: " << status.message;
    }
}

TEST_F(EngineCoreTest, EmptyOptionsAreTheEmptyObject) {
    // The null pointer is cast so that both entries have one type; it goes with length 0, the text
    // "{}" with length 2.
    for (const char* json : {static_cast<const char*>(nullptr), "{}"}) {
        ApiStatus status = fresh();
        void* engine = dax_api_get_engine(json, json ? 2 : 0, &status);
        ASSERT_EQ(status.code, 0) << status.message;
        dax_api_construct(engine, &status);
        dax_api_dec_ref(engine, &status);
        EXPECT_EQ(status.code, 0) << status.message;
    }
}

TEST_F(EngineCoreTest, UnknownOptionsAreNamedInADebugLine) {
    LogCapture log;
    const std::string json = R"({"colour":"red","language":"auto","size":"9"})";
    ApiStatus status = fresh();
    void* engine = dax_api_get_engine(json.data(), json.size(), &status);
    dax_api_construct(engine, &status);
    dax_api_dec_ref(engine, &status);
    EXPECT_TRUE(log.contains("ignoring unknown options colour, size"));
}

TEST_F(EngineCoreTest, MessagesStayValidUtf8AndFitTheRecord) {
    const std::string json = "{\"language\": \"" + std::string(2000, 'x') + "\"}";
    ApiStatus status = fresh();
    dax_api_get_engine(json.data(), json.size(), &status);
    EXPECT_EQ(status.code, 4);
    // A length below the array's size means the ending NUL lies inside it, although the refused
    // value alone is 2000 bytes.
    EXPECT_LT(std::strlen(status.message), sizeof status.message);

    // A property name quoted in a message, with a byte that is not UTF-8.
    status = fresh();
    void* engine = dax_api_get_engine("{}", 2, &status);
    dax_api_construct(engine, &status);
    char buffer[16];
    // Length 4 counts b, a, d and the byte FF, which the message has to spell as the four
    // characters \xFF to stay valid UTF-8.
    dax_api_engine_property(engine, "bad\xff", 4, buffer, sizeof buffer, &status);
    EXPECT_EQ(status.code, 4);
    EXPECT_NE(std::strstr(status.message, R"("bad\xFF")"), nullptr) << status.message;
    dax_api_dec_ref(engine, &status);
}

TEST_F(EngineCoreTest, FailingAfterTheWorkStillReturnsItsResult) {
    kelvra_test_fail_after_next("dax_api_get_engine", 3, "late failure");
    ApiStatus status = fresh();
    void* engine = dax_api_get_engine("{}", 2, &status);
    EXPECT_EQ(status.code, 3);
    ASSERT_NE(engine, nullptr);
    // The work was done before the failure was reported, so the handle is live and must be adopted
    // and released like any other. A new record keeps the reported 3 out of the last check.
    status = fresh();
    dax_api_construct(engine, &status);
    dax_api_dec_ref(engine, &status);
    EXPECT_EQ(status.code, 0) << status.message;
}

}  // namespace
