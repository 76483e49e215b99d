// The parts of speech the tagger gives tokens, with their names in JSON and rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra_engine {

enum class Pos : uint8_t {
    Noun, Prop, Verb, Aux, Adj, Adv, Det, Pron, Prep, Conj, Num, Part, Intj, Punct, Sym, X,
};

std::string_view pos_name(Pos pos);
std::optional<Pos> pos_from_name(std::string_view name);

}  // namespace kelvra_engine
