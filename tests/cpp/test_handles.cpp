// Handles, the status rule and its exceptions, against the engine's registry.
#include <cstring>
#include <thread>
#include <typeinfo>
#include <vector>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "sdk/client/engine.h"
#include "sdk/client/handle.h"

using kelvra::common::check_status;
using kelvra::common::fresh_status;
using kelvra::common::Object;
using kelvra::common::Options;

namespace {

using HandleTest = EngineTest;

// Returns a handle that nobody has adopted yet; the caller passes it to Object, which calls
// construct and then owns the reference.
void* new_engine_handle() {
    ApiStatus status = fresh_status();
    void* handle = dax_api_get_engine("{}", 2, &status);
    EXPECT_EQ(status.code, 0) << status.message;
    return handle;
}

// Which exception the status code of a failing engine call becomes, message intact.
TEST_F(HandleTest, EveryStatusCodeBecomesItsException) {
    struct Row {
        int32_t code;
        const char* thrown;  // typeid name of the exception, or nullptr for none
    };
    // Codes 2 and 3 share one exception type. Only 1 to 5 throw: 6 and -1 are outside that range
    // and pass in silence, like 0.
    const Row rows[] = {
        {0, nullptr},
        {1, typeid(kelvra::common::Exception).name()},
        {2, typeid(std::runtime_error).name()},
        {3, typeid(std::runtime_error).name()},
        {4, typeid(std::logic_error).name()},
        {5, typeid(kelvra::common::JsonException).name()},
        {6, nullptr},
        {-1, nullptr},
    };
    kelvra::engine::Engine engine(Options{});
    for (const Row& row : rows) {
        const std::string message = "failure " + std::to_string(row.code);
        // A queued failure serves one call, so each row queues its own just before info() takes
        // it.
        kelvra_test_fail_next("dax_api_engine_info", row.code, message.c_str());
        try {
            engine.info();
            EXPECT_EQ(row.thrown, nullptr) << "code " << row.code << " threw nothing";
        } catch (const std::exception& e) {
            ASSERT_NE(row.thrown, nullptr) << "code " << row.code << " threw " << e.what();
            // Compares the exact dynamic type; a catch clause for the expected type would also
            // accept classes derived from it.
            EXPECT_STREQ(typeid(e).name(), row.thrown) << "code " << row.code;
            EXPECT_EQ(e.what(), message) << "code " << row.code;
        }
    }
}

TEST(CheckStatus, ReadsTheMessageOnlyUpToItsEnd) {
    ApiStatus status = fresh_status();
    status.code = 3;
    // With all 1024 bytes filled, the reader has only the array's size to stop at, and the
    // exception must carry exactly that many characters.
    std::memset(status.message, 'x', sizeof status.message);  // no NUL at all
    try {
        check_status(status);
        FAIL() << "code 3 threw nothing";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string(1024, 'x'));
    }
    // Copies 11 bytes: "short", a NUL, "tail" and the literal's own NUL. The rest of the array is
    // still x, and the text has to end at the first NUL.
    std::memcpy(status.message, "short\0tail", 11);
    try {
        check_status(status);
        FAIL() << "code 3 threw nothing";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "short");
    }
}

// Leaves text where the next call's frame will be, as earlier work on the stack does.
[[gnu::noinline]] void scribble_on_the_stack() {
    volatile char area[8192];
    for (char& c : const_cast<char(&)[8192]>(area)) c = 'x';
}

// A failure reported with no message, read from a record that fresh_status prepared.
[[gnu::noinline]] std::string message_of_a_bare_failure() {
    ApiStatus status = fresh_status();
    status.code = 1;  // as an engine would set it without writing a message
    try {
        check_status(status);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Differs from the empty text the test expects, so a missing exception cannot pass for an
    // empty message.
    return "nothing thrown";
}

TEST(CheckStatus, AFreshRecordStartsWithAnEmptyMessage) {
    // Must come directly before the call: if fresh_status left the message unset, the old stack
    // bytes would probably show as a run of x.
    scribble_on_the_stack();
    EXPECT_EQ(message_of_a_bare_failure(), "");
}

TEST_F(HandleTest, AdoptingNullStillCallsConstruct) {
    // The queued failure is the probe: the exception can only appear if construct is called even
    // for a null handle.
    kelvra_test_fail_next("dax_api_construct", 1, "construct was called");
    EXPECT_THROW(Object{nullptr}, kelvra::common::Exception);
}

TEST_F(HandleTest, CopyingOrDestroyingANullObjectCallsNothing) {
    kelvra_test_fail_next("dax_api_add_ref", 1, "add_ref was called");
    kelvra_test_fail_next("dax_api_dec_ref", 1, "dec_ref was called");
    {
        Object empty;
        Object copy(empty);
        EXPECT_EQ(copy.handle, nullptr);
    }
    // The queued failures are still waiting: nothing above took them.
    ApiStatus status = fresh_status();
    // Takes the queued add_ref failure itself; its text arriving here proves that the copy made no
    // such call. The dec_ref failure is still queued, so the reset below keeps it from reaching
    // other calls.
    dax_api_add_ref(nullptr, &status);
    EXPECT_STREQ(status.message, "add_ref was called");
    kelvra_test_reset();
}

TEST_F(HandleTest, CopyTwiceAndDestroyAllCountsOneTwoThree) {
    void* handle = new_engine_handle();
    {
        Object first(handle);
        Object second(first);
        Object third(second);
        // The three counts are calls of construct, add_ref and dec_ref: one adoption and two
        // copies so far. After the block three dec_refs balance them, and the counts can still be
        // read although the object is gone.
        EXPECT_EQ(counts_of(handle), (HandleCounts{1, 2, 0}));
    }
    EXPECT_EQ(counts_of(handle), (HandleCounts{1, 2, 3}));
    EXPECT_FALSE(is_live(handle));
}

TEST_F(HandleTest, MovingHandsTheReferenceOver) {
    void* handle = new_engine_handle();
    {
        Object first(handle);
        Object moved(std::move(first));
        EXPECT_EQ(first.handle, nullptr);
        EXPECT_EQ(moved.handle, handle);
    }
    // A move makes no call at all. The emptied source gives nothing back, so there is one dec_ref
    // for one construct.
    EXPECT_EQ(counts_of(handle), (HandleCounts{1, 0, 1}));
}

TEST_F(HandleTest, AFailedCopyThrowsAndTakesNoReference) {
    Object owner(new_engine_handle());
    kelvra_test_fail_next("dax_api_add_ref", 2, "no more references");
    EXPECT_THROW(Object{owner}, std::runtime_error);
    // The refused add_ref is not counted, and no dec_ref follows: an object whose constructor
    // throws is not destroyed.
    EXPECT_EQ(counts_of(owner.handle), (HandleCounts{1, 0, 0}));
}

TEST_F(HandleTest, ReleasedForeignAndUnadoptedHandlesAreRefused) {
    void* released = new_engine_handle();
    { Object owner(released); }
    int not_a_handle = 0;
    void* fresh = new_engine_handle();
    struct Row {
        const char* what;
        void (*call)(void*, ApiStatus*);
        void* handle;
        int32_t code;
        const char* message_part;
    };
    // Code 1 stands for a handle the registry does not know, code 4 for a live one used out of
    // order.
    const Row rows[] = {
        {"add_ref of a released handle", dax_api_add_ref, released, 1, "invalid handle"},
        {"dec_ref of a released handle", dax_api_dec_ref, released, 1, "invalid handle"},
        {"construct of a foreign pointer", dax_api_construct, &not_a_handle, 1, "invalid handle"},
        {"add_ref before adoption", dax_api_add_ref, fresh, 4, "has not been adopted"},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh_status();
        row.call(row.handle, &status);
        EXPECT_EQ(status.code, row.code) << row.what;
        EXPECT_NE(std::strstr(status.message, row.message_part), nullptr)
            << row.what << ": " << status.message;
    }
    // Adopts the handle that the last row needed unadopted. The second construct is refused, so
    // the single reference is still the one owner gives back at the end.
    Object owner(fresh);
    ApiStatus status = fresh_status();
    dax_api_construct(fresh, &status);
    EXPECT_EQ(status.code, 4) << "adopting twice";
    size_t length = 0;
    status = fresh_status();
    EXPECT_EQ(dax_api_engine_info(released, &length, &status), nullptr);
    EXPECT_EQ(status.code, 1) << "a call on a released engine";
}

TEST_F(HandleTest, CountingIsThreadSafe) {
    Object owner(new_engine_handle());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) Object copy(owner);
        });
    for (auto& thread : threads) thread.join();
    // Four threads make 5000 copies each, so both counts must reach 20000; a lost update would
    // leave one short. The owner holds its reference throughout, so the engine stays live.
    EXPECT_EQ(counts_of(owner.handle), (HandleCounts{1, 20000, 20000}));
    EXPECT_TRUE(is_live(owner.handle));
}

}  // namespace
