// The handle registry: every engine-side object lives here under an opaque handle,
// validated on every call and counted with construct / add_ref / dec_ref.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvra_engine {

enum class ObjectKind : uint8_t { engine, analyzer, domain, filter, lid, result, section };

const char* kind_name(ObjectKind kind);

// Base of everything a handle can name.
class EngineObject {
public:
    virtual ~EngineObject() = default;
};

struct HandleCounters {
    uint64_t construct = 0;
    uint64_t add_ref = 0;
    uint64_t dec_ref = 0;
};

struct LiveHandle {
    void* handle;
    ObjectKind kind;
    int64_t count;  // 0 while fresh, before dax_api_construct
};

class Registry {
public:
    static Registry& instance();

    // Registers a fresh object; its count is 0 until construct().
    void* add(ObjectKind kind, std::shared_ptr<EngineObject> object);

    // The object a handle names, if it is of the given kind; throws ApiError otherwise.
    template <class T>
    std::shared_ptr<T> get(void* handle, ObjectKind kind) const {
        return std::static_pointer_cast<T>(find(handle, kind));
    }

    // Null handles are accepted and change nothing.
    void construct(void* handle);
    void add_ref(void* handle);
    void dec_ref(void* handle);

    // For the test-control interface. Counters of released handles are kept while
    // keep_counters is on; handles are never reused, so they stay unambiguous.
    void keep_counters(bool on);
    bool counters(void* handle, HandleCounters& out) const;
    std::vector<LiveHandle> live() const;

private:
    struct Entry {
        ObjectKind kind;
        std::shared_ptr<EngineObject> object;
        int64_t count = 0;
        bool constructed = false;
        HandleCounters counters;
    };

    std::shared_ptr<EngineObject> find(void* handle, ObjectKind kind) const;
    Entry& entry(void* handle);  // caller holds the lock exclusively

    mutable std::shared_mutex mutex_;
    std::unordered_map<uintptr_t, Entry> entries_;
    std::unordered_map<uintptr_t, HandleCounters> retired_;
    uintptr_t next_handle_ = 0x4b00000;
    bool keep_counters_ = false;
};

// "0x4b00010": handles in messages.
std::string handle_text(const void* handle);

}  // namespace kelvra_engine
