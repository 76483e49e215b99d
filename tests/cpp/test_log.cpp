// The log's fan-out while loggers are being registered: from a callback and from another
// thread. Loggers cannot be removed, so each test's loggers answer only to its own level.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/log.h"

using namespace kelvra_engine;

namespace {

constexpr uint16_t reentry_level = 1001;
constexpr uint16_t threads_level = 1002;

std::atomic<int> reentry_calls{0};
std::atomic<int> threads_calls{0};

void count_reentry(uint16_t level, const char*) {
    if (level == reentry_level) ++reentry_calls;
}

// The first message it receives registers enough loggers to move the list elsewhere.
void register_more(uint16_t level, const char*) {
    static bool done = false;
    if (level != reentry_level || done) return;
    done = true;
    for (int i = 0; i < 64; ++i) dax_api_add_logger(UINT16_MAX, "late", &count_reentry);
}

void count_threads(uint16_t level, const char*) {
    if (level == threads_level) ++threads_calls;
}

}  // namespace

TEST(Log, ARegistrationFromInsideACallbackLeavesTheWalkIntact) {
    dax_api_add_logger(reentry_level, "registers", &register_more);
    for (int i = 0; i < 8; ++i) dax_api_add_logger(reentry_level, "counts", &count_reentry);
    log(reentry_level, "first");
    EXPECT_EQ(reentry_calls, 8) << "the walk in progress sees the loggers it started with";
    log(reentry_level, "second");
    EXPECT_EQ(reentry_calls, 16) << "later loggers take only what reaches their level";
}

TEST(Log, RegistrationsOnAnotherThreadWhileLogging) {
    dax_api_add_logger(threads_level, "counts", &count_threads);
    std::atomic<bool> stop{false};
    std::thread registering([&] {
        for (int i = 0; i < 2000 && !stop; ++i) dax_api_add_logger(UINT16_MAX, "busy", &count_threads);
    });
    int sent = 0;
    for (; sent < 20000; ++sent) log(threads_level, "message");
    stop = true;
    registering.join();
    EXPECT_EQ(threads_calls, sent);
}
