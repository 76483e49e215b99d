// Overrides and the exported test-control functions.
#include "overrides.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "registry.h"
#include "test_control.h"

namespace kelvra_engine {
namespace {

// Lets a test script what coming engine calls do. The exported functions queue overrides under a
// function name, and take_override() hands them out under that name, oldest first, each one once.
// A pause is a handshake under a second mutex: pause_call() announces itself and waits, while the
// test waits for that, resumes it and can ask whether time ran out. The two mutexes are never held
// together. The last functions read handle counts from the registry.
std::mutex queue_mutex;
std::map<std::string, std::deque<Override>, std::less<>> queues;
// Total over all the queues, changed only under queue_mutex, so that take_override() can skip the
// lock when nothing waits.
std::atomic<size_t> queued{0};

void push(const char* function, Override o) {
    if (function == nullptr) return;
    std::lock_guard lock(queue_mutex);
    queues[function].push_back(std::move(o));
    ++queued;
}

std::mutex pause_mutex;
std::condition_variable pause_changed;
bool paused = false;  // a paused call has begun since the pause was queued
bool resumed = false;
bool timed_out = false;

}  // namespace

void pause_call(const Override& o) {
    std::unique_lock lock(pause_mutex);
    paused = true;
    // Cleared on entry, so a resume sent before the pause began does not count: the test calls
    // kelvra_test_wait_paused() first.
    resumed = false;
    pause_changed.notify_all();
    // The wait releases the mutex, which lets kelvra_test_resume() in. It returns the predicate's
    // last value, so false means the time ran out with no resume.
    timed_out = !pause_changed.wait_for(lock, std::chrono::milliseconds(o.pause_timeout_ms),
                                        [] { return resumed; });
}

std::optional<Override> take_override(std::string_view function) {
    if (queued.load(std::memory_order_relaxed) == 0) return std::nullopt;
    std::lock_guard lock(queue_mutex);
    const auto found = queues.find(function);
    // A queue emptied by earlier calls stays in the map, so both cases mean that nothing waits.
    if (found == queues.end() || found->second.empty()) return std::nullopt;
    Override o = std::move(found->second.front());
    found->second.pop_front();
    --queued;
    return o;
}

}  // namespace kelvra_engine

using namespace kelvra_engine;

extern "C" {

void kelvra_test_fail_next(const char* function, int32_t code, const char* message) {
    Override o;
    o.failure = Override::Failure::before;
    o.code = code;
    o.message = message ? message : "";
    push(function, std::move(o));
}

void kelvra_test_fail_after_next(const char* function, int32_t code, const char* message) {
    Override o;
    o.failure = Override::Failure::after;
    o.code = code;
    o.message = message ? message : "";
    push(function, std::move(o));
}

void kelvra_test_reply_next(const char* function, int32_t text_mode, const char* text,
                            size_t text_length, int64_t size, int32_t boolean) {
    Override o;
    o.replies = true;
    // kelvra_test_no_text leaves both flags false, kelvra_test_null sets both, and
    // kelvra_test_text sets only text_given.
    o.text_given = text_mode != kelvra_test_no_text;
    o.text_null = text_mode == kelvra_test_null;
    if (text_mode == kelvra_test_text && text != nullptr) o.text.assign(text, text_length);
    // Negative means not given: -1 leaves the size empty, while 0 is a reply of zero. The boolean
    // below follows the same rule.
    if (size >= 0) o.size = static_cast<uint64_t>(size);
    if (boolean >= 0) o.boolean = boolean != 0;
    push(function, std::move(o));
}

void kelvra_test_pause_next(const char* function, int32_t timeout_ms) {
    {
        // Cleared before the override is queued: once it is, another thread may take it and set
        // paused at once, and a later reset would wipe that out.
        std::lock_guard lock(pause_mutex);
        paused = false;
        timed_out = false;
    }
    Override o;
    o.pauses = true;
    o.pause_timeout_ms = timeout_ms;
    push(function, std::move(o));
}

bool kelvra_test_wait_paused(int32_t timeout_ms) {
    std::unique_lock lock(pause_mutex);
    // The predicate is tested before waiting, so a call that has already paused is not missed.
    return pause_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return paused; });
}

void kelvra_test_resume(void) {
    std::lock_guard lock(pause_mutex);
    resumed = true;
    pause_changed.notify_all();
}

bool kelvra_test_pause_timed_out(void) {
    std::lock_guard lock(pause_mutex);
    return timed_out;
}

void kelvra_test_reset(void) {
    std::lock_guard lock(queue_mutex);
    queues.clear();
    // Brought back in step with the emptied queues. A call already held in pause_call() stays
    // there until it is resumed or times out.
    queued = 0;
}

void kelvra_test_keep_counters(bool on) { Registry::instance().keep_counters(on); }

bool kelvra_test_handle_counters(void* handle, uint64_t* construct, uint64_t* add_ref,
                                 uint64_t* dec_ref) {
    HandleCounters c;
    if (!Registry::instance().counters(handle, c)) return false;
    if (construct) *construct = c.construct;
    if (add_ref) *add_ref = c.add_ref;
    if (dec_ref) *dec_ref = c.dec_ref;
    return true;
}

const char* kelvra_test_live_handles(void) {
    // One per thread, so the returned text stays valid until the same thread calls again or ends.
    thread_local std::string report;
    nlohmann::json handles = nlohmann::json::array();
    for (const LiveHandle& h : Registry::instance().live())
        handles.push_back({{"handle", reinterpret_cast<uintptr_t>(h.handle)},
                           {"kind", kind_name(h.kind)},
                           {"count", h.count}});
    report = handles.dump();
    return report.c_str();
}

}  // extern "C"
