// A table that one thread appends to while other threads read the elements it appended
// earlier. Elements never move: they live in chunks of doubling size, found through a fixed
// directory, so a reader needs no lock and an append never copies what is there.
//
// A reader may read element i only when the append of i happened before it (the element was
// handed over through a lock, a thread start or a shared pointer): the table adds no
// synchronisation of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "chunk_layout.h"

namespace kelvra_engine {

template <class T>
class GrowingTable {
public:
    GrowingTable() = default;
    GrowingTable(const GrowingTable&) = delete;
    GrowingTable& operator=(const GrowingTable&) = delete;

    // Appends by the owning thread; returns the new element's index.
    uint32_t push_back(T value) {
        const auto [chunk, offset] = Layout::place(size_);
        if (!chunks_[chunk]) chunks_[chunk] = std::make_unique<T[]>(Layout::chunk_size(chunk));
        chunks_[chunk][offset] = std::move(value);
        return size_++;
    }

    const T& operator[](uint32_t index) const {
        const auto [chunk, offset] = Layout::place(index);
        return chunks_[chunk][offset];
    }
    T& operator[](uint32_t index) {
        const auto [chunk, offset] = Layout::place(index);
        return chunks_[chunk][offset];
    }

    uint32_t size() const { return size_; }
    // The bytes of the chunks in use.
    size_t bytes() const {
        size_t total = 0;
        for (size_t c = 0; c < chunks_.size() && chunks_[c]; ++c) total += Layout::chunk_size(c) * sizeof(T);
        return total;
    }

private:
    using Layout = ChunkLayout<8>;  // 256 elements first, then twice as many each time
    // Enough for every 32-bit index.
    static constexpr size_t chunk_count = Layout::place(UINT32_MAX).chunk + 1;

    std::array<std::unique_ptr<T[]>, chunk_count> chunks_;
    uint32_t size_ = 0;
};

}  // namespace kelvra_engine
