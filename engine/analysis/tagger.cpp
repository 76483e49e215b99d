// Parts of speech, stems and lemmas of a sentence's tokens.
#include "tagger.h"

namespace kelvra_engine {

void TokenTagger::tag(std::span<FormType* const> forms, std::span<Token> tokens) {
    constexpr size_t most_readings = 3;
    const TaggerModel& model = forms_.model();
    vectors_.clear();
    for (const FormType* type : forms) vectors_.push_back(&type->vectors);
    classes_.resize(forms.size());
    model.tag(vectors_, classes_, scratch_);
    for (size_t i = 0; i < forms.size(); ++i) {
        FormType& type = *forms[i];
        Token& token = tokens[i];
        const uint8_t tag_class = classes_[i];
        // The tagger's part of speech first, then the lexicon's others for rules that ask.
        token.readings[0] = model.pos(tag_class);
        token.reading_count = 1;
        for (uint8_t r = 0; r < type.known_pos_count && token.reading_count < most_readings; ++r)
            if (type.known_pos[r] != token.readings[0]) token.readings[token.reading_count++] = type.known_pos[r];
        token.stem = type.stem;
        token.head = forms_.head(type, tag_class);
        if (type.vectors.context_lemmas) {
            const uint8_t after = i + 1 < forms.size() ? classes_[i + 1] : TaggerModel::sentence_end;
            if (const int32_t index = model.context_lemma_index(*type.vectors.learned, tag_class, after); index >= 0)
                token.head = forms_.context_head(type, tag_class, index);
        }
    }
}

}  // namespace kelvra_engine
