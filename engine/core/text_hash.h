// A fast hash of short texts (word forms, feature names) for the engine's own tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvra_engine {

inline uint64_t hash_text(std::string_view text) {
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    uint64_t hash = text.size() * multiplier;
    const char* bytes = text.data();
    size_t left = text.size();
    for (; left >= 8; bytes += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 32;
    }
    if (left > 0) {
        uint64_t word = 0;
        std::memcpy(&word, bytes, left);
        hash = (hash ^ word) * multiplier;
    }
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 32);
}

}  // namespace kelvra_engine
