// A read-mostly table from texts to small values, in one flat array: a look-up touches a
// slot and the key's bytes, where a node-based map chases several pointers. Built once
// (model files), then only read, by any number of threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text_hash.h"

namespace kelvra_engine {

template <class Value>
class TextTable {
public:
    // Adds a key, or finds the one there; returns its value for filling in.
    Value& insert(std::string_view key) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        Slot& slot = place(key, hash(key));
        if (!slot.used) {
            slot.used = true;
            slot.key_begin = keys_.size();
            slot.key_size = static_cast<uint32_t>(key.size());
            keys_.append(key);
            ++count_;
        }
        return slot.value;
    }

    const Value* find(std::string_view key) const {
        if (slots_.empty()) return nullptr;
        const uint64_t h = hash(key);
        for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (!slot.used) return nullptr;
            if (slot.hash == h && slot.key_size == key.size() &&
                std::memcmp(keys_.data() + slot.key_begin, key.data(), key.size()) == 0)
                return &slot.value;
        }
    }

    size_t size() const { return count_; }

private:
    struct Slot {
        uint64_t hash = 0;
        size_t key_begin = 0;
        uint32_t key_size = 0;
        bool used = false;
        Value value{};
    };

    static uint64_t hash(std::string_view key) { return hash_text(key); }

    Slot& place(std::string_view key, uint64_t h) {
        for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (!slot.used) {
                slot.hash = h;
                return slot;
            }
            if (slot.hash == h && std::string_view(keys_).substr(slot.key_begin, slot.key_size) == key)
                return slot;
        }
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        for (Slot& slot : old) {
            if (!slot.used) continue;
            for (size_t i = slot.hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1))
                if (!slots_[i].used) {
                    slots_[i] = std::move(slot);
                    break;
                }
        }
    }

    std::vector<Slot> slots_;  // a power of two, at most three quarters used
    std::string keys_;
    size_t count_ = 0;
};

}  // namespace kelvra_engine
