// Names of the parts of speech.
#include "part_of_speech.h"

#include <array>

namespace kelvra_engine {
namespace {

// Converts parts of speech to names and back by position, so this array must keep the order of the
// enumerators in Pos.
constexpr std::array<std::string_view, 16> names = {
    "Noun", "Prop", "Verb", "Aux", "Adj", "Adv", "Det", "Pron",
    "Prep", "Conj", "Num", "Part", "Intj", "Punct", "Sym", "X",
};

}  // namespace

std::string_view pos_name(Pos pos) { return names[static_cast<size_t>(pos)]; }

std::optional<Pos> pos_from_name(std::string_view name) {
    // The match is exact, case included: "noun" gives nullopt.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<Pos>(i);
    return std::nullopt;
}

}  // namespace kelvra_engine
