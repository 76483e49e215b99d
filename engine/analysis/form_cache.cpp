// Form stores per thread, and those of ended threads kept for the threads that start next.
#include "form_cache.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

namespace kelvra_engine {
namespace {

// A thread rarely analyses more than a few languages or model folders; beyond this many the
// store used longest ago goes. Ended threads leave at most this many for the others too.
constexpr size_t stores_per_thread = 8;

struct CachedStore {
    // Held so that the store's lexicon and model outlive it, and that their addresses
    // cannot be reused by others while the store is known by them.
    std::shared_ptr<const Lexicon> lexicon;
    std::shared_ptr<const TaggerModel> model;
    std::shared_ptr<FormStore> store;

    bool serves(const std::shared_ptr<const Lexicon>& other_lexicon,
                const std::shared_ptr<const TaggerModel>& other_model) const {
        return lexicon == other_lexicon && model == other_model;
    }
};

// The warm stores of threads that ended. Pools and short-lived worker threads start and end
// threads all the time; a new thread that started cold would describe every word again.
class LeftStores {
public:
    // `stores`: the most recently used first, an order they keep ahead of those left before.
    void leave(std::vector<CachedStore>& stores) {
        std::erase_if(stores, [](const CachedStore& cached) { return !cached.store; });
        std::lock_guard lock(mutex_);
        left_.insert(left_.begin(), std::make_move_iterator(stores.begin()), std::make_move_iterator(stores.end()));
        if (left_.size() > stores_per_thread) left_.resize(stores_per_thread);
    }

    std::shared_ptr<FormStore> take(const std::shared_ptr<const Lexicon>& lexicon,
                                    const std::shared_ptr<const TaggerModel>& model) {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(left_.begin(), left_.end(),
                                        [&](const CachedStore& cached) { return cached.serves(lexicon, model); });
        if (found == left_.end()) return nullptr;
        auto store = std::move(found->store);
        left_.erase(found);
        return store;
    }

private:
    std::mutex mutex_;
    std::vector<CachedStore> left_;  // the most recently left first
};

// Never destroyed: threads may end during static destruction.
LeftStores& left_stores() {
    static LeftStores& left = *new LeftStores;
    return left;
}

// One thread's stores, the most recently used first; left for others when the thread ends.
struct ThreadStores {
    std::vector<CachedStore> stores;
    ~ThreadStores() { left_stores().leave(stores); }
};

}  // namespace

std::shared_ptr<FormStore> form_store_for(const Language& language,
                                          const std::shared_ptr<const Lexicon>& lexicon,
                                          const std::shared_ptr<const TaggerModel>& model,
                                          size_t limit_bytes) {
    if (limit_bytes == 0) return std::make_shared<FormStore>(language, *lexicon, *model);
    thread_local ThreadStores mine;
    auto& stores = mine.stores;
    auto found = std::find_if(stores.begin(), stores.end(),
                              [&](const CachedStore& cached) { return cached.serves(lexicon, model); });
    if (found == stores.end()) {
        if (stores.size() == stores_per_thread) stores.pop_back();
        found = stores.insert(stores.begin(), {lexicon, model, left_stores().take(lexicon, model)});
    } else if (found != stores.begin()) {
        std::rotate(stores.begin(), found, found + 1);
        found = stores.begin();
    }
    if (!found->store || found->store->bytes() > limit_bytes)
        found->store = std::make_shared<FormStore>(language, *lexicon, *model);
    return found->store;
}

}  // namespace kelvra_engine
