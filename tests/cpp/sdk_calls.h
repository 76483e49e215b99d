// Calling the engine's SDK as any C caller would, for tests: handles owned for the test's
// length, a fresh status record per call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelvra_sdk.h"
#include "sdk/client/handle.h"

namespace sdk_calls {

using kelvra::common::fresh_status;
using kelvra::common::Object;

// Owns the handle of a creating call, which the test expects to succeed.
inline Object adopt(void* handle, const ApiStatus& status) {
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_NE(handle, nullptr);
    return Object(handle);
}

inline Object new_engine(std::string_view options = "{}") {
    ApiStatus status = fresh_status();
    void* engine = dax_api_get_engine(options.data(), options.size(), &status);
    return adopt(engine, status);
}

inline Object new_analyzer(const Object& engine, std::string_view options) {
    ApiStatus status = fresh_status();
    void* analyzer = dax_api_get_analyzer(engine.handle, options.data(), options.size(), &status);
    return adopt(analyzer, status);
}

inline Object analyze(const Object& analyzer, std::string_view text) {
    ApiStatus status = fresh_status();
    void* result =
        dax_api_analyze_document(analyzer.handle, text.data(), text.size(), nullptr, 0, &status);
    return adopt(result, status);
}

// The result's JSON, or the internal annotation stream's.
inline nlohmann::json result_json(const Object& result, bool internal = false) {
    ApiStatus status = fresh_status();
    size_t length = 0;
    const auto call =
        internal ? dax_api_get_internal_result_json_buffer : dax_api_get_result_json_buffer;
    const char* json = call(result.handle, &length, &status);
    EXPECT_EQ(status.code, 0) << status.message;
    return json == nullptr ? nlohmann::json() : nlohmann::json::parse(json, json + length);
}

// A status record after a call expected to fail, for tables of code and message.
struct Failure {
    int32_t code;
    std::string message;
    bool operator==(const Failure&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << "code " << failure.code << ": " << failure.message;
}

inline Failure failure_of(const ApiStatus& status) { return {status.code, status.message}; }

}  // namespace sdk_calls
