// Overrides queued by the test-control interface, taken by the engine's calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra_engine {

struct Override {
    enum class Failure { none, before, after };
    Failure failure = Failure::none;
    int32_t code = 0;
    std::string message;

    bool replies = false;  // a reply replaces the call's work
    bool text_given = false;
    bool text_null = false;
    std::string text;
    std::optional<uint64_t> size;
    std::optional<bool> boolean;

    bool pauses = false;  // waits before the work, see pause_call()
    int32_t pause_timeout_ms = 0;
};

// Holds the calling thread until the test resumes it or the override's time runs out.
void pause_call(const Override& o);

// The next queued override of `function`, if any. Costs one atomic load when none is queued.
std::optional<Override> take_override(std::string_view function);

}  // namespace kelvra_engine
