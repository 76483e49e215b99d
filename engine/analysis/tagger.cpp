// Parts of speech, stems and lemmas of a document's tokens.
#include "tagger.h"

#include <algorithm>

#include "text/case_folding.h"
#include "text/stemmer.h"

namespace kelvra_engine {
namespace {

constexpr uint32_t no_head = UINT32_MAX;
constexpr size_t most_readings = 3;

}  // namespace

FormType& TokenTagger::form(std::string_view literal, Shape shape) {
    const auto [found, added] = forms_.try_emplace(literal);
    FormType& type = found->second;
    if (!added) return type;
    type.shape = shape;
    type.heads.fill(no_head);
    type.lower = to_lower(literal);
    if (shape == Shape::word) {
        type.stem = strings_.intern(stem(language_, type.lower));
        type.known = lexicon_.lookup(type.lower);
    } else {
        // Numbers and signs are their own stem; the lexicon has none of them.
        type.stem = strings_.intern(literal);
    }
    type.known_pos_count = 0;
    for (const Reading& reading : type.known) {
        const auto end = type.known_pos.begin() + type.known_pos_count;
        if (type.known_pos_count < most_readings && std::find(type.known_pos.begin(), end, reading.pos) == end)
            type.known_pos[type.known_pos_count++] = reading.pos;
    }
    model_.describe(literal, type.lower, std::span(type.known_pos.data(), type.known_pos_count), type.vectors);
    return type;
}

void TokenTagger::tag(std::string_view text, std::span<FormType* const> forms, std::span<Token> tokens) {
    vectors_.clear();
    for (const FormType* type : forms) vectors_.push_back(&type->vectors);
    classes_.resize(forms.size());
    model_.tag(vectors_, classes_);
    for (size_t i = 0; i < forms.size(); ++i) {
        FormType& type = *forms[i];
        Token& token = tokens[i];
        const uint8_t tag_class = classes_[i];
        // The tagger's part of speech first, then the lexicon's others for rules that ask.
        token.readings[0] = model_.pos(tag_class);
        token.reading_count = 1;
        for (uint8_t r = 0; r < type.known_pos_count && token.reading_count < most_readings; ++r)
            if (type.known_pos[r] != token.readings[0]) token.readings[token.reading_count++] = type.known_pos[r];
        token.stem = type.stem;
        token.head = head(type, tag_class, text.substr(token.byte_begin, token.byte_end - token.byte_begin));
    }
}

uint32_t TokenTagger::head(FormType& type, uint8_t tag_class, std::string_view literal) {
    uint32_t& head = type.heads[tag_class];
    if (head != no_head) return head;
    TaggerModel::Lemma lemma = model_.lemma(type.lower, tag_class, type.known, type.vectors.learned);
    // A name keeps its spelling; a capitalised noun of a language that capitalises nouns
    // keeps its capital, whoever gave the lemma (the lexicons write lower case).
    if (type.shape != Shape::word) {
        if (lemma.text == type.lower) lemma.text = literal;
    } else if (model_.is_proper_noun(tag_class) && !lemma.learned) {
        lemma.text = lemma.text == type.lower ? std::string(literal) : capitalise_first(lemma.text);
    } else if (model_.is_noun(tag_class) && language_.capitalises_nouns && starts_upper(literal)) {
        lemma.text = capitalise_first(lemma.text);
    }
    head = strings_.intern(lemma.text);
    return head;
}

}  // namespace kelvra_engine
