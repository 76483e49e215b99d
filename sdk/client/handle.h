// The client layer's base: reference-counted handles, the status rule and its exceptions.
#pragma once

#include <stdexcept>
#include <string>

#include "api_status.h"

namespace kelvra::common {

// A failure the engine reported with code 1.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A failure whose what() is a JSON document composed by the engine (code 5).
class JsonException : public Exception {
public:
    explicit JsonException(const std::string& message) : Exception(message) {}
};

// A status record ready for a call: code 0 and an empty message, so that reading it after
// a call that wrote no message never touches uninitialised bytes.
inline ApiStatus fresh_status() {
    ApiStatus status;
    status.code = 0;
    status.message[0] = '\0';
    return status;
}

// Throws the exception that the status code names; codes 0 and unknown codes mean success.
void check_status(const ApiStatus& status);

// Owns one reference to an engine-side object.
class Object {
public:
    // Holds nothing and calls nothing: the empty side of a result.
    Object() = default;
    // Adopts a handle fresh from a creating call (null included) with dax_api_construct.
    explicit Object(void* handle);
    // Takes one more reference with dax_api_add_ref.
    Object(const Object& other);
    // Takes the other's reference over; the other is left holding nothing.
    Object(Object&& other) noexcept;
    // Owners are made by construction only: assigning one owner to another would lose a reference.
    Object& operator=(const Object&) = delete;
    Object& operator=(Object&&) = delete;
    virtual ~Object();

    void* handle = nullptr;
};

}  // namespace kelvra::common
