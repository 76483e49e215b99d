// Handles, status and exceptions.
#include "handle.h"

#include <cstring>

#include "kelvra_sdk.h"

namespace kelvra::common {

// Turns engine status codes into C++ exceptions and keeps one engine reference per non-null
// handle. Adopting or copying an owner reports failure through the status check, moving calls
// nothing, and destruction ignores the status. The message length is bounded by the array, so a
// full array needs no terminator.
void check_status(const ApiStatus& status) {
    const std::string message(status.message, strnlen(status.message, sizeof status.message));
    switch (status.code) {
        case 1: throw Exception(message);
        case 2:
        case 3: throw std::runtime_error(message);
        case 4: throw std::logic_error(message);
        case 5: throw JsonException(message);
        default: return;
    }
}

Object::Object(void* adopted) : handle(adopted) {
    ApiStatus status = fresh_status();
    dax_api_construct(handle, &status);
    check_status(status);
}

Object::Object(const Object& other) : handle(other.handle) {
    if (handle == nullptr) return;
    ApiStatus status = fresh_status();
    dax_api_add_ref(handle, &status);
    // A throw here means the destructor never runs, so a reference that was not gained is not
    // released.
    check_status(status);
}

Object::Object(Object&& other) noexcept : handle(other.handle) { other.handle = nullptr; }

Object::~Object() {
    if (handle == nullptr) return;
    ApiStatus status = fresh_status();
    dax_api_dec_ref(handle, &status);
    // A failing release cannot leave a destructor, and the owner is gone either way.
}

}  // namespace kelvra::common
