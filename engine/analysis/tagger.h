// Tagging a document's tokens: each form is described once (stem, lexicon readings, its
// weights in the trained model), then each sentence is tagged and its tokens get their
// parts of speech and lemmas.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document.h"
#include "tagger_model.h"
#include "text/lexicon.h"

namespace kelvra_engine {

// What a form is, wherever it stands.
struct FormType {
    std::string lower;
    uint32_t stem;                        // in the document's strings
    Shape shape;
    std::span<const Reading> known;       // the lexicon's readings, most likely first
    std::array<Pos, 3> known_pos;         // their distinct parts of speech, at most three
    uint8_t known_pos_count;
    FormVectors vectors;
    std::array<uint32_t, tag_classes> heads;  // its lemma per class, once asked for
};

class TokenTagger {
public:
    TokenTagger(const Language& language, const Lexicon& lexicon, const TaggerModel& model,
                StringPool& strings)
        : language_(language), lexicon_(lexicon), model_(model), strings_(strings) {}

    // The form's description; `literal` must outlive the tagger.
    FormType& form(std::string_view literal, Shape shape);
    // Gives the tokens of one sentence of `text`, whose forms are `forms`, their readings,
    // stem and head.
    void tag(std::string_view text, std::span<FormType* const> forms, std::span<Token> tokens);

private:
    uint32_t head(FormType& form, uint8_t tag_class, std::string_view literal);

    const Language& language_;
    const Lexicon& lexicon_;
    const TaggerModel& model_;
    StringPool& strings_;
    std::unordered_map<std::string_view, FormType> forms_;
    std::vector<const FormVectors*> vectors_;
    std::vector<uint8_t> classes_;
};

}  // namespace kelvra_engine
