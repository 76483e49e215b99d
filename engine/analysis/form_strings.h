// The stems and lemmas of a thread's documents: appended by the thread that builds them,
// read by any thread that holds one of those documents. Texts and their places never move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/growing_table.h"

namespace kelvra_engine {

class FormStrings {
public:
    FormStrings() = default;
    FormStrings(const FormStrings&) = delete;
    FormStrings& operator=(const FormStrings&) = delete;

    // For the building thread: a copy of `text`, and its id.
    uint32_t add(std::string_view text);
    // For any thread, for ids handed out before the document that holds them was.
    std::string_view operator[](uint32_t id) const { return views_[id]; }
    size_t bytes() const { return views_.bytes() + blocks_.size() * block_size; }

private:
    static constexpr size_t block_size = 64 * 1024;
    GrowingTable<std::string_view> views_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

}  // namespace kelvra_engine
