// JSON read from files that may be damaged or made to harm: nesting is bounded while the
// text is parsed, and messages show a value as a few words, never whole. Copying or writing
// out a value recurses once per level of its nesting, so a deep one would end the process.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvra_engine {

// Throws std::runtime_error: "not JSON: ..." or "its JSON nests deeper than N levels".
template <class Json = nlohmann::ordered_json>
Json parse_untrusted_json(std::string_view text, int deepest) {
    struct TooDeep {};
    try {
        return Json::parse(text, [deepest](int depth, typename Json::parse_event_t, Json&) {
            if (depth > deepest) throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        throw std::runtime_error("its JSON nests deeper than " + std::to_string(deepest) + " levels");
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("not JSON: ") + e.what());
    }
}

// A text as JSON writes it, ASCII only, cut after a few dozen characters.
inline std::string json_quoted(std::string_view text) {
    constexpr size_t longest = 40;
    const bool cut = text.size() > longest;
    return nlohmann::json(std::string(text.substr(0, longest)))
               .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
           (cut ? "..." : "");
}

// What a value is, in a few words: "the number 5", "an array of 3 items",
// "an object with the members "a", "b"".
template <class Json>
std::string json_excerpt(const Json& value) {
    using Type = typename Json::value_t;
    switch (value.type()) {
        case Type::object: {
            if (value.empty()) return "an empty object";
            std::string names;
            size_t shown = 0;
            for (auto it = value.begin(); it != value.end() && shown < 3; ++it, ++shown)
                names += (shown == 0 ? "" : ", ") + json_quoted(it.key());
            return "an object with the members " + names + (value.size() > shown ? ", ..." : "");
        }
        case Type::array:
            if (value.empty()) return "an empty array";
            return "an array of " + std::to_string(value.size()) + (value.size() == 1 ? " item" : " items");
        case Type::string: return "the text " + json_quoted(value.template get_ref<const std::string&>());
        case Type::boolean: return value.template get<bool>() ? "true" : "false";
        case Type::null: return "null";
        case Type::number_integer:
        case Type::number_unsigned:
        case Type::number_float: return "the number " + value.dump();
        case Type::binary:
        case Type::discarded: break;
    }
    return "a value of no JSON kind";
}

}  // namespace kelvra_engine
