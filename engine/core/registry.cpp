// The handle registry.
#include "registry.h"

#include <cstdio>
#include <mutex>

#include "api_error.h"

namespace kelvra_engine {

// Hands out opaque handles for shared engine objects and counts the references to each. add()
// stores an object with count 0, construct() adopts it once and sets the count to 1, then
// add_ref() and dec_ref() move the count, and at 0 the entry goes. find() returns a shared
// pointer, so a call at work keeps its object even when the handle is released meanwhile. One
// mutex guards the tables: lookups share it, changes hold it alone.
const char* kind_name(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::engine: return "engine";
        case ObjectKind::analyzer: return "analyzer";
        case ObjectKind::domain: return "domain";
        case ObjectKind::filter: return "filter";
        case ObjectKind::lid: return "language identifier";
        case ObjectKind::result: return "analysis result";
        case ObjectKind::section: return "section result";
    }
    return "object";
}

std::string handle_text(const void* handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    return text;
}

Registry& Registry::instance() {
    // Never destroyed: objects may be released by other libraries' static destructors.
    static Registry* registry = new Registry;
    return *registry;
}

void* Registry::add(ObjectKind kind, std::shared_ptr<EngineObject> object) {
    std::unique_lock lock(mutex_);
    const uintptr_t key = next_handle_;
    // Handles are made by counting up in steps of 16, not from the object's address, so a new
    // object does not take over the number of one just released.
    next_handle_ += 0x10;
    // Count 0 and not adopted: add_ref() and dec_ref() refuse the handle until construct() has
    // run, though find() already accepts it.
    entries_.emplace(key, Entry{kind, std::move(object), 0, false, {}});
    return reinterpret_cast<void*>(key);
}

std::shared_ptr<EngineObject> Registry::find(void* handle, ObjectKind kind) const {
    // Null is an error here, while construct(), add_ref() and dec_ref() ignore it.
    if (handle == nullptr)
        throw ApiError(invalid_handle, std::string("null handle where a live ") + kind_name(kind) +
                                           " was expected");
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == entries_.end())
        throw ApiError(invalid_handle, "invalid handle " + handle_text(handle) +
                                           ": no live engine object has it (released, or never "
                                           "created by this engine)");
    // The returned pointer type is the same for every kind, so a mix-up has to be stopped here.
    if (found->second.kind != kind)
        throw ApiError(invalid_handle, "handle " + handle_text(handle) + " names a " +
                                           kind_name(found->second.kind) + ", not a " +
                                           kind_name(kind));
    return found->second.object;
}

// Callers hold mutex_ exclusively, as they change the entry through the reference, which is valid
// only until the entry is erased.
Registry::Entry& Registry::entry(void* handle) {
    const auto found = entries_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == entries_.end())
        throw ApiError(invalid_handle, "invalid handle " + handle_text(handle) +
                                           ": no live engine object has it (released, or never "
                                           "created by this engine)");
    return found->second;
}

void Registry::construct(void* handle) {
    if (handle == nullptr) return;
    std::unique_lock lock(mutex_);
    Entry& e = entry(handle);
    // A second adoption would put the count back to 1: with three owners, the first release would
    // then drop the object under the other two.
    if (e.constructed)
        throw ApiError(invalid_argument, "handle " + handle_text(handle) +
                                             " was already adopted; a further owner takes "
                                             "its reference with dax_api_add_ref");
    e.constructed = true;
    e.count = 1;
    ++e.counters.construct;
}

void Registry::add_ref(void* handle) {
    if (handle == nullptr) return;
    std::unique_lock lock(mutex_);
    Entry& e = entry(handle);
    // A reference taken before adoption would be lost when construct() sets the count to 1.
    if (!e.constructed)
        throw ApiError(invalid_argument, "handle " + handle_text(handle) +
                                             " has not been adopted with dax_api_construct");
    ++e.count;
    ++e.counters.add_ref;
}

void Registry::dec_ref(void* handle) {
    if (handle == nullptr) return;
    std::shared_ptr<EngineObject> released;
    {
        std::unique_lock lock(mutex_);
        Entry& e = entry(handle);
        if (!e.constructed)
            throw ApiError(invalid_argument, "handle " + handle_text(handle) +
                                                 " has not been adopted with dax_api_construct");
        // Counted before the entry goes, so that the copy kept in retired_ includes this last
        // release.
        ++e.counters.dec_ref;
        // From 2 to 1 the call ends here; from 1 to 0 it goes on to remove the entry.
        if (--e.count > 0) return;
        // Moved out first, since erasing the entry would otherwise drop this reference under the
        // lock. Pointers that find() gave out still keep the object alive.
        released = std::move(e.object);
        if (keep_counters_) retired_[reinterpret_cast<uintptr_t>(handle)] = e.counters;
        entries_.erase(reinterpret_cast<uintptr_t>(handle));
    }
    // `released` is freed here, outside the lock: its destructor may be long.
}

void Registry::keep_counters(bool on) {
    std::unique_lock lock(mutex_);
    keep_counters_ = on;
    // Forgets only released handles; live entries count whether this is on or off.
    if (!on) retired_.clear();
}

bool Registry::counters(void* handle, HandleCounters& out) const {
    std::shared_lock lock(mutex_);
    const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    if (const auto live = entries_.find(key); live != entries_.end()) {
        out = live->second.counters;
        return true;
    }
    // A released handle is found only if counters were being kept when its last reference went.
    if (const auto retired = retired_.find(key); retired != retired_.end()) {
        out = retired->second;
        return true;
    }
    return false;
}

std::vector<LiveHandle> Registry::live() const {
    std::shared_lock lock(mutex_);
    std::vector<LiveHandle> handles;
    handles.reserve(entries_.size());
    // Handles not yet adopted are listed too, with count 0.
    for (const auto& [key, e] : entries_)
        handles.push_back({reinterpret_cast<void*>(key), e.kind, e.count});
    return handles;
}

}  // namespace kelvra_engine
