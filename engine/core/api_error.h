// The failures the engine reports through a status record, by kind.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvra_engine {

// Status codes as the client layer reads them.
enum StatusCode : int32_t {
    ok = 0,
    invalid_handle = 1,   // a stale, foreign or released handle, or a handle of another kind
    runtime_failure = 2,  // the engine could not do what was asked (I/O, resources)
    plugin_failure = 3,   // a Python rule action raised
    invalid_argument = 4, // the caller's input is unusable (options, names, positions)
    json_report = 5,      // the message is a JSON document (rule and pipeline errors)
};

class ApiError : public std::runtime_error {
public:
    ApiError(int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

}  // namespace kelvra_engine
