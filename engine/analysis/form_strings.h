// The stems and lemmas of a thread's documents: appended by the thread that builds them,
// read by any thread that holds one of those documents. Texts and their places never move.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/growing_table.h"
#include "core/text_arena.h"

namespace kelvra_engine {

class FormStrings {
public:
    FormStrings() = default;
    FormStrings(const FormStrings&) = delete;
    FormStrings& operator=(const FormStrings&) = delete;

    // For the building thread: a copy of `text`, and its id.
    uint32_t add(std::string_view text) { return views_.push_back(texts_.keep(text)); }
    // For any thread, for ids handed out before the document that holds them was.
    std::string_view operator[](uint32_t id) const { return views_[id]; }
    size_t bytes() const { return views_.bytes() + texts_.bytes(); }

private:
    GrowingTable<std::string_view> views_;
    TextArena texts_;
};

}  // namespace kelvra_engine
