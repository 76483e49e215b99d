// The ways of taking a text over from the engine. Each SDK call that returns text uses
// exactly one of these; the text is copied before the next call is made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "handle.h"

namespace kelvra::common {

inline constexpr size_t property_capacity = 512;
inline constexpr size_t language_capacity = 100;
inline constexpr size_t filename_capacity = 500;

// Library buffer with length: call(size_t* length, ApiStatus*) -> const char*.
// A null pointer is ""; otherwise exactly *length bytes, NUL bytes included.
template <class Call>
std::string take_library_buffer(Call&& call) {
    ApiStatus status = fresh_status();
    size_t length = 0;
    const char* text = call(&length, &status);
    check_status(status);
    return text == nullptr ? std::string() : std::string(text, length);
}

// Library text: call(ApiStatus*) -> NUL-terminated const char*.
template <class Call>
std::string take_library_text(Call&& call) {
    ApiStatus status = fresh_status();
    const char* text = call(&status);
    check_status(status);
    return text == nullptr ? std::string() : std::string(text);
}

// `text` is the start of a longer text: its length without a last character that the end
// cuts short.
inline size_t complete_utf8_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t lead = text.size();
    while (lead > 0 && (byte(lead - 1) & 0xC0) == 0x80) --lead;
    if (lead == 0) return text.size();  // no lead byte: invalid, left for the decoder to say
    const unsigned char first = byte(--lead);
    const size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return text.size() - lead < needed ? lead : text.size();
}

// Caller buffer, length result: call(char* buffer, size_t capacity, ApiStatus*) -> size_t.
// Keeps the first min(returned, capacity) bytes; a text longer than the buffer is cut on a
// character boundary, so that the part kept always decodes.
template <class Call>
std::string take_caller_buffer(size_t capacity, Call&& call) {
    std::string buffer(capacity, '\0');
    ApiStatus status = fresh_status();
    const size_t written = call(buffer.data(), capacity, &status);
    check_status(status);
    buffer.resize(written > capacity ? complete_utf8_length(buffer) : written);
    return buffer;
}

// Caller buffer, fit flag: call(char* buffer, size_t* size, ApiStatus*) -> bool. One
// attempt with 500 bytes; a refusal throws `refusal`, whatever size was written back.
template <class Call>
std::string take_fit_buffer(const char* refusal, Call&& call) {
    std::string buffer(filename_capacity, '\0');
    size_t size = filename_capacity;
    ApiStatus status = fresh_status();
    const bool fits = call(buffer.data(), &size, &status);
    check_status(status);
    if (!fits) throw std::runtime_error(refusal);
    buffer.resize(std::min(size, filename_capacity));
    return buffer;
}

// The concept names of the named domain, read into a buffer that grows once.
std::vector<std::string> get_domain_concepts(const std::string& name);

}  // namespace kelvra::common
