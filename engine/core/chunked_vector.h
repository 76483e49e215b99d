// A sequence that grows in chunks: appending never moves or copies what is there. Chunks
// double from a small first one, so that a short sequence stays small, up to a largest size
// that all later chunks have, so that a long one holds at most one chunk more than it needs
// (a vector that doubles may hold twice as much, and copies it all on the way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "chunk_layout.h"

namespace kelvra_engine {

template <class T>
class ChunkedVector {
    using Layout = ChunkLayout<6, 14>;  // 64 elements first, 16,384 at most

public:
    ChunkedVector() = default;
    ChunkedVector(const ChunkedVector&) = delete;
    ChunkedVector& operator=(const ChunkedVector&) = delete;

    void push_back(const T& value) {
        if (next_ == chunk_end_) {
            const size_t size = Layout::chunk_size(chunks_.size());
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(size));
            next_ = chunks_.back().get();
            chunk_end_ = next_ + size;
        }
        *next_++ = value;
        ++size_;
    }

    T& operator[](size_t index) {
        const auto [chunk, offset] = Layout::place(index);
        return chunks_[chunk][offset];
    }
    const T& operator[](size_t index) const {
        const auto [chunk, offset] = Layout::place(index);
        return chunks_[chunk][offset];
    }
    // The elements from `index` (below size()) to the end of its chunk or of the sequence: a
    // walk in order reads them through one pointer, placing only the first.
    std::span<const T> run_from(size_t index) const {
        const auto [chunk, offset] = Layout::place(index);
        const size_t in_chunk = Layout::chunk_size(chunk) - offset;
        return {chunks_[chunk].get() + offset, in_chunk < size_ - index ? in_chunk : size_ - index};
    }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    template <class Element, class Owner>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Element*;
        using reference = Element&;

        Iterator() = default;
        Iterator(Owner* owner, size_t index) : owner_(owner), index_(index) {}
        reference operator*() const { return (*owner_)[index_]; }
        pointer operator->() const { return &(*owner_)[index_]; }
        reference operator[](difference_type n) const { return (*owner_)[index_ + n]; }
        Iterator& operator++() { ++index_; return *this; }
        Iterator operator++(int) { Iterator old = *this; ++index_; return old; }
        Iterator& operator--() { --index_; return *this; }
        Iterator operator--(int) { Iterator old = *this; --index_; return old; }
        Iterator& operator+=(difference_type n) { index_ += n; return *this; }
        Iterator& operator-=(difference_type n) { index_ -= n; return *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

    private:
        Owner* owner_ = nullptr;
        size_t index_ = 0;
    };
    using iterator = Iterator<T, ChunkedVector>;
    using const_iterator = Iterator<const T, const ChunkedVector>;

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    T* next_ = nullptr;  // where the last chunk's next element goes
    T* chunk_end_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kelvra_engine
