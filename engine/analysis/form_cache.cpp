// Form stores per thread.
#include "form_cache.h"

#include <algorithm>
#include <vector>

namespace kelvra_engine {
namespace {

// A thread rarely analyses more than a few languages or model folders; beyond this many the
// store used longest ago goes.
constexpr size_t stores_per_thread = 8;

struct CachedStore {
    // Held so that the store's lexicon and model outlive it, and that their addresses
    // cannot be reused by others while the store is known by them.
    std::shared_ptr<const Lexicon> lexicon;
    std::shared_ptr<const TaggerModel> model;
    std::shared_ptr<FormStore> store;
};

}  // namespace

std::shared_ptr<FormStore> form_store_for(const Language& language,
                                          const std::shared_ptr<const Lexicon>& lexicon,
                                          const std::shared_ptr<const TaggerModel>& model,
                                          size_t limit_bytes) {
    if (limit_bytes == 0) return std::make_shared<FormStore>(language, *lexicon, *model);
    thread_local std::vector<CachedStore> stores;  // the most recently used first
    auto found = std::find_if(stores.begin(), stores.end(), [&](const CachedStore& cached) {
        return cached.lexicon == lexicon && cached.model == model;
    });
    if (found == stores.end()) {
        if (stores.size() == stores_per_thread) stores.pop_back();
        found = stores.insert(stores.begin(), {lexicon, model, nullptr});
    } else if (found != stores.begin()) {
        std::rotate(stores.begin(), found, found + 1);
        found = stores.begin();
    }
    if (!found->store || found->store->bytes() > limit_bytes)
        found->store = std::make_shared<FormStore>(language, *lexicon, *model);
    return found->store;
}

}  // namespace kelvra_engine
