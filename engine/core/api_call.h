// How every SDK entry point runs its work: a queued test override first, then the
// work, with any exception turned into the caller's status record. One helper per way
// of handing a result back, so that every call of a kind behaves alike.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "api_error.h"
#include "api_status.h"
#include "overrides.h"
#include "status.h"

namespace kelvra_engine {

// Holds texts handed back to callers until the next call on the same thread.
inline std::string& reply_buffer() {
    thread_local std::string buffer;
    return buffer;
}

template <class R, class Work>
R run_call(std::string_view function, ApiStatus* status, R fallback, Work&& work) noexcept {
    std::optional<Override> o = take_override(function);
    if (o && o->pauses) pause_call(*o);
    if (o && o->failure == Override::Failure::before) {
        write_status(status, o->code, o->message);
        return fallback;
    }
    R result = fallback;
    try {
        result = work(o ? &*o : nullptr);
    } catch (const ApiError& e) {
        write_status(status, e.code(), e.what());
        return fallback;
    } catch (const std::bad_alloc&) {
        write_status(status, runtime_failure, std::string(function) + ": out of memory");
        return fallback;
    } catch (const std::exception& e) {
        write_status(status, runtime_failure, std::string(function) + ": " + e.what());
        return fallback;
    } catch (...) {
        write_status(status, runtime_failure, std::string(function) + ": unknown failure");
        return fallback;
    }
    if (o && o->failure == Override::Failure::after) write_status(status, o->code, o->message);
    return result;
}

template <class Work>
void void_call(std::string_view function, ApiStatus* status, Work&& work) noexcept {
    run_call<int>(function, status, 0, [&](const Override*) {
        work();
        return 0;
    });
}

template <class Work>
void* handle_call(std::string_view function, ApiStatus* status, Work&& work) noexcept {
    return run_call<void*>(function, status, nullptr, [&](const Override*) { return work(); });
}

template <class Work>
bool boolean_call(std::string_view function, ApiStatus* status, Work&& work) noexcept {
    return run_call<bool>(function, status, false, [&](const Override* o) -> bool {
        if (o && o->replies && o->boolean) return *o->boolean;
        return work();
    });
}

// A text the library keeps, with its length written to *length. `produce` returns either
// a std::string (kept in the thread's reply buffer) or a std::string_view of storage
// that outlives the call.
template <class Produce>
const char* library_buffer(std::string_view function, size_t* length, ApiStatus* status,
                           Produce&& produce) noexcept {
    if (length != nullptr) *length = 0;
    return run_call<const char*>(function, status, nullptr, [&](const Override* o) -> const char* {
        std::string& buffer = reply_buffer();
        if (o && o->replies) {
            buffer = o->text;
            if (length != nullptr) *length = o->size.value_or(buffer.size());
            return o->text_null ? nullptr : buffer.c_str();
        }
        auto text = produce();
        if constexpr (std::is_same_v<decltype(text), std::string_view>) {
            if (length != nullptr) *length = text.size();
            return text.data();
        } else {
            buffer = std::move(text);
            if (length != nullptr) *length = buffer.size();
            return buffer.c_str();
        }
    });
}

// A NUL-terminated text the library keeps.
template <class Produce>
const char* library_text(std::string_view function, ApiStatus* status, Produce&& produce) noexcept {
    return run_call<const char*>(function, status, nullptr, [&](const Override* o) -> const char* {
        std::string& buffer = reply_buffer();
        if (o && o->replies) {
            buffer = o->text;
            return o->text_null ? nullptr : buffer.c_str();
        }
        buffer = produce();
        return buffer.c_str();
    });
}

// Writes at most `capacity` bytes into the caller's buffer and returns the full length,
// so a caller can tell that the text was cut.
template <class Produce>
size_t caller_buffer(std::string_view function, char* buffer, size_t capacity, ApiStatus* status,
                     Produce&& produce) noexcept {
    return run_call<size_t>(function, status, 0, [&](const Override* o) -> size_t {
        std::string text;
        size_t reported;
        if (o && o->replies) {
            text = o->text;
            reported = o->size.value_or(text.size());
        } else {
            text = produce();
            reported = text.size();
        }
        if (buffer != nullptr) std::memcpy(buffer, text.data(), std::min(text.size(), capacity));
        return reported;
    });
}

// Fills the caller's buffer of capacity *size when the text fits and returns true;
// either way writes the text's length to *size, so a refused caller knows what to ask for.
template <class Size, class Produce>
bool fit_buffer(std::string_view function, char* buffer, Size* size, ApiStatus* status,
                Produce&& produce) noexcept {
    return run_call<bool>(function, status, false, [&](const Override* o) -> bool {
        std::string text;
        std::optional<bool> forced;
        std::optional<uint64_t> reported;
        if (o && o->replies) {
            text = o->text;
            forced = o->boolean;
            reported = o->size;
        } else {
            text = produce();
        }
        const size_t capacity = size != nullptr && *size > 0 ? static_cast<size_t>(*size) : 0;
        const bool fits = forced.value_or(text.size() <= capacity);
        if (fits && buffer != nullptr)
            std::memcpy(buffer, text.data(), std::min(text.size(), capacity));
        if (size != nullptr) *size = static_cast<Size>(reported.value_or(text.size()));
        return fits;
    });
}

}  // namespace kelvra_engine
