// What the engine works out once per word form of a language (its lower case, stem, lexicon
// readings, tagger vectors, and its lemma per part of speech), kept for the documents that
// follow. One thread builds documents with a store. The stems and lemmas go to its strings,
// which the documents keep and read on any thread; the rest is the builder's alone and may
// be forgotten between sentences to bound its memory.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "form_strings.h"
#include "tagger_model.h"
#include "text/languages.h"
#include "text/lexicon.h"
#include "text/segmenter.h"

namespace kelvra_engine {

// What a form is, wherever it stands. Its texts live in the store.
struct FormType {
    std::string_view literal;             // as written: the key
    std::string_view lower;
    Shape shape;
    uint32_t stem;                        // in the store's strings
    std::span<const Reading> known;       // the lexicon's readings, most likely first
    std::array<Pos, 3> known_pos;         // their distinct parts of speech, at most three
    uint8_t known_pos_count;
    FormVectors vectors;
    std::array<uint32_t, tag_classes> heads;  // its lemma per class, once asked for
};

class FormStore {
public:
    // The lexicon and model must outlive the building of documents with the store (not
    // the documents themselves, which only read its strings).
    FormStore(const Language& language, const Lexicon& lexicon, const TaggerModel& model);
    // Where the stems and lemmas go: kept by the documents built with the store.
    const std::shared_ptr<FormStrings>& strings() const { return strings_; }
    FormStore(const FormStore&) = delete;
    FormStore& operator=(const FormStore&) = delete;

    // For the building thread only. The form's description, worked out on first sight; it
    // stays at the same address for the store's life.
    FormType& form(std::string_view literal, Shape shape);
    // The form's lemma as the tagger's class `tag_class` reads it, in the store's strings.
    uint32_t head(FormType& form, uint8_t tag_class);
    // Its lemma where the class of the word after decides it (the model's
    // context_lemma_index), in the store's strings.
    uint32_t context_head(const FormType& form, uint8_t tag_class, int32_t index);

    // What the descriptions take, roughly, and with the strings: for keeping within bounds.
    size_t form_bytes() const;
    size_t bytes() const { return form_bytes() + strings_->bytes(); }
    // Drops every description, keeping the strings; no FormType& may be held across it.
    void forget_forms();
    const TaggerModel& model() const { return model_; }

private:
    // A short spelling is kept in its slot: a look-up that finds it touches no other memory.
    static constexpr size_t inline_key = 11;
    struct Slot {
        uint64_t hash;
        FormType* form;  // null: free
        uint32_t length;
        Shape shape;
        char key[inline_key];
    };
    static bool holds(const Slot& slot, uint64_t hash, std::string_view literal, Shape shape);

    FormType& describe(std::string_view literal, Shape shape);
    void grow();

    const Language& language_;
    const Lexicon& lexicon_;
    const TaggerModel& model_;
    std::deque<FormType> forms_;
    std::vector<Slot> slots_;  // open addressing, a power of two, at most half used
    std::shared_ptr<FormStrings> strings_;
    // Per lemma by the class after, as written and with a capital, once asked for.
    std::vector<uint32_t> context_heads_;
    TextArena texts_;  // the forms' own spellings
};

}  // namespace kelvra_engine
