// Where the elements of a sequence kept in chunks live. Chunks double from a first size up to
// a largest one, which every later chunk has: growing never moves an element, and a chunk's
// size and an element's place are a few shifts, with no directory of sizes to read.
#pragma once

#include <bit>
#include <cstddef>
#include <limits>

namespace kelvra_engine {

// Chunk c holds 2^(first_bits + c) elements, up to 2^largest_bits; without a largest size
// they double as far as a size_t counts.
template <size_t first_bits, size_t largest_bits = std::numeric_limits<size_t>::digits>
class ChunkLayout {
    static constexpr bool bounded = largest_bits < std::numeric_limits<size_t>::digits;
    static_assert(first_bits <= largest_bits);
    static constexpr size_t doubling_chunks = largest_bits - first_bits;
    // Elements in the chunks that double: 2^first_bits + ... + 2^(largest_bits - 1).
    static constexpr size_t doubling_size = ((size_t{1} << doubling_chunks) - 1) << first_bits;

public:
    struct Place {
        size_t chunk;
        size_t offset;
    };

    static constexpr size_t chunk_size(size_t chunk) {
        if constexpr (bounded)
            return size_t{1} << (chunk < doubling_chunks ? chunk + first_bits : largest_bits);
        else
            return size_t{1} << (chunk + first_bits);
    }

    static constexpr Place place(size_t index) {
        if constexpr (bounded) {
            if (index >= doubling_size) {
                const size_t rest = index - doubling_size;
                return {doubling_chunks + (rest >> largest_bits), rest & ((size_t{1} << largest_bits) - 1)};
            }
        }
        // Chunk c starts at (2^c - 1) * 2^first_bits.
        const auto chunk = static_cast<size_t>(std::bit_width((index >> first_bits) + 1) - 1);
        return {chunk, index - (((size_t{1} << chunk) - 1) << first_bits)};
    }
};

}  // namespace kelvra_engine
