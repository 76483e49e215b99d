// Texts copied into blocks that never move, so that views of them stay valid as it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kelvra_engine {

class TextArena {
public:
    std::string_view keep(std::string_view text) {
        if (text.size() > left_) {
            const size_t size = std::max(block_size, text.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            next_ = blocks_.back().get();
            left_ = size;
        }
        if (!text.empty()) std::memcpy(next_, text.data(), text.size());
        const std::string_view kept(next_, text.size());
        next_ += text.size();
        left_ -= text.size();
        return kept;
    }
    size_t bytes() const { return blocks_.size() * block_size; }  // roughly: large texts count as one block

private:
    static constexpr size_t block_size = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

}  // namespace kelvra_engine
