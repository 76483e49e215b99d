// The engine's test-control interface: fault injection, reply overrides, per-handle
// counters and the live-handle report. Not part of the SDK; tests of the client layer
// and of both modules use it (from Python through ctypes).
//
// Overrides queue per function name ("dax_api_engine_info", ...) and each is taken by
// the next call of that function, on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define KELVRA_TEST_API __attribute__((visibility("default")))

extern "C" {

// The next call fails with `code` and `message` without doing its work.
KELVRA_TEST_API void kelvra_test_fail_next(const char* function, int32_t code, const char* message);

// The next call does its work and then reports `code` and `message`.
KELVRA_TEST_API void kelvra_test_fail_after_next(const char* function, int32_t code,
                                                 const char* message);

enum KelvraTestText : int32_t { kelvra_test_no_text = 0, kelvra_test_text = 1, kelvra_test_null = 2 };

// The next call does no work and answers instead: `text_mode` says whether it returns
// or writes `text` (text_length bytes), a null pointer, or nothing given; `size` (when
// >= 0) is the size or count it reports; `boolean` (when >= 0) is its boolean result.
KELVRA_TEST_API void kelvra_test_reply_next(const char* function, int32_t text_mode,
                                            const char* text, size_t text_length, int64_t size,
                                            int32_t boolean);

// The next call waits, before its work, until kelvra_test_resume() or `timeout_ms` passes:
// a test can then see what other threads do while the call is inside the engine.
KELVRA_TEST_API void kelvra_test_pause_next(const char* function, int32_t timeout_ms);

// Waits until the paused call has begun (it may be over already); false when `timeout_ms`
// passed first.
KELVRA_TEST_API bool kelvra_test_wait_paused(int32_t timeout_ms);

// Lets the paused call go on.
KELVRA_TEST_API void kelvra_test_resume(void);

// Whether the last pause ended because its time ran out rather than by kelvra_test_resume().
KELVRA_TEST_API bool kelvra_test_pause_timed_out(void);

// Drops every queued override.
KELVRA_TEST_API void kelvra_test_reset(void);

// Keeps the counters of released handles (off by default, so production use keeps none).
KELVRA_TEST_API void kelvra_test_keep_counters(bool on);

// The construct / add_ref / dec_ref counts of a live or retired handle; false when unknown.
KELVRA_TEST_API bool kelvra_test_handle_counters(void* handle, uint64_t* construct,
                                                 uint64_t* add_ref, uint64_t* dec_ref);

// The live handles as a JSON array of {"handle": number, "kind": text, "count": number}.
// The text stays valid until the next call on the same thread.
KELVRA_TEST_API const char* kelvra_test_live_handles(void);

}  // extern "C"
