// Parts of speech, stems and lemmas of word forms.
#include "tagger.h"

#include "text/case_folding.h"
#include "text/stemmer.h"

namespace kelvra_engine {
namespace {

struct Readings {
    std::array<Pos, 3> pos{};
    uint8_t count = 0;
    void add(Pos p) {
        if (count < pos.size()) pos[count++] = p;
    }
};

bool open_class(Pos pos) { return pos == Pos::Noun || pos == Pos::Adj || pos == Pos::Verb; }

}  // namespace

TokenType describe_token(std::string_view literal, Shape shape, bool sentence_initial,
                         const Language& language, const Lexicon& lexicon, StringPool& strings) {
    if (shape != Shape::word) {
        const Pos pos = shape == Shape::number        ? Pos::Num
                        : shape == Shape::punctuation ? Pos::Punct
                                                      : Pos::Sym;
        const uint32_t id = strings.intern(literal);
        return {id, id, {pos, Pos::X, Pos::X}, 1};
    }

    const std::string lower = to_lower(literal);
    const uint32_t stem = strings.intern(kelvra_engine::stem(language, lower));
    const bool capitalised = starts_upper(literal);
    const bool capital_means_name = !language.capitalises_nouns;
    const auto known = lexicon.lookup(lower);

    Readings readings;
    std::string_view lemma = lower;
    if (!known.empty()) {
        if (capitalised && !sentence_initial && capital_means_name && open_class(known[0].pos))
            readings.add(Pos::Prop);
        for (const Reading& reading : known) readings.add(reading.pos);
        if (!known[0].lemma.empty()) lemma = known[0].lemma;
    } else if (capitalised && (!sentence_initial || all_upper(literal) || !capital_means_name)) {
        readings.add(capital_means_name ? Pos::Prop : Pos::Noun);
    } else if (const auto by_suffix = lexicon.suffix_pos(lower)) {
        readings.add(*by_suffix);
    } else {
        readings.add(capitalised && capital_means_name ? Pos::Prop : Pos::Noun);
    }
    // A name's lemma keeps its spelling; a capitalised noun's lemma keeps its capital.
    if (readings.pos[0] == Pos::Prop) lemma = literal;
    if (readings.pos[0] == Pos::Noun && !capital_means_name && capitalised)
        return {stem, strings.intern(capitalise_first(lemma)), readings.pos, readings.count};
    return {stem, strings.intern(lemma), readings.pos, readings.count};
}

}  // namespace kelvra_engine
