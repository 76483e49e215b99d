// Tagging a sentence: the tagger's classes from its forms' vectors, then each token's parts
// of speech, stem and lemma.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "document.h"
#include "form_store.h"

namespace kelvra_engine {

class TokenTagger {
public:
    explicit TokenTagger(FormStore& forms) : forms_(forms) {}

    // Gives the tokens of one sentence, whose forms are `forms`, their readings, stem and
    // head.
    void tag(std::span<FormType* const> forms, std::span<Token> tokens);

private:
    FormStore& forms_;
    std::vector<const FormVectors*> vectors_;
    std::vector<uint8_t> classes_;
    TaggerModel::Scratch scratch_;
};

}  // namespace kelvra_engine
