// Writes JSON straight into a string, for documents too large to build as a tree first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvra_engine {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);  // valid UTF-8; escapes what JSON requires
    JsonWriter& number(int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& raw(std::string_view json);     // an already serialised value

    template <class Value>
    JsonWriter& member(std::string_view name, const Value& value) {
        key(name);
        if constexpr (std::is_same_v<Value, bool>) return boolean(value);
        else if constexpr (std::is_integral_v<Value>) return number(static_cast<int64_t>(value));
        else return string(value);
    }

private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void separate();

    std::string& out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

}  // namespace kelvra_engine
