// A fixture for tests against the engine: no queued overrides leak from one test into
// the next, counters of released handles are kept, and every handle a test creates is
// released by its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "test_control.h"

struct HandleCounts {
    uint64_t construct = 0, add_ref = 0, dec_ref = 0;
    bool operator==(const HandleCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const HandleCounts& c) {
    return out << "{construct " << c.construct << ", add_ref " << c.add_ref << ", dec_ref "
               << c.dec_ref << "}";
}

inline HandleCounts counts_of(void* handle) {
    HandleCounts c;
    EXPECT_TRUE(kelvra_test_handle_counters(handle, &c.construct, &c.add_ref, &c.dec_ref))
        << "the engine never knew handle " << handle;
    return c;
}

inline std::set<uint64_t> live_handles() {
    std::set<uint64_t> live;
    for (const auto& entry : nlohmann::json::parse(kelvra_test_live_handles()))
        live.insert(entry["handle"].get<uint64_t>());
    return live;
}

inline bool is_live(void* handle) {
    return live_handles().count(reinterpret_cast<uint64_t>(handle)) == 1;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        kelvra_test_reset();
        kelvra_test_keep_counters(true);
        live_before_ = live_handles();
    }
    void TearDown() override {
        kelvra_test_reset();
        EXPECT_EQ(live_handles(), live_before_) << "the test left engine handles alive";
    }

private:
    std::set<uint64_t> live_before_;
};
