// Stems and lemmas shared by a thread's documents.
#include "form_strings.h"

#include <algorithm>
#include <cstring>

namespace kelvra_engine {

uint32_t FormStrings::add(std::string_view text) {
    // A text larger than block_size gets a block of its own length; the rest of the previous block
    // is left unused.
    if (text.size() > left_) {
        const size_t size = std::max(block_size, text.size());
        blocks_.push_back(std::make_unique<char[]>(size));
        next_ = blocks_.back().get();
        left_ = size;
    }
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return views_.push_back(kept);
}

}  // namespace kelvra_engine
