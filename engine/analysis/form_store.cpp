// Word forms described once per store.
#include "form_store.h"

#include <algorithm>
#include <cstring>

#include "core/text_hash.h"
#include "text/case_folding.h"
#include "text/stemmer.h"

namespace kelvra_engine {
namespace {

// Marks a head not worked out yet, in a form's heads and in context_heads_ alike.
constexpr uint32_t no_head = UINT32_MAX;
constexpr size_t most_readings = 3;
// A power of two, which grow() preserves by doubling, because probing takes a slot as hash & (size
// - 1).
constexpr size_t first_slots = 1024;

// The shape goes into the hash: the same spelling could come out of the segmenter as a
// word in one place and a number in another.
uint64_t form_hash(std::string_view literal, Shape shape) {
    return hash_text(literal) ^ (static_cast<uint64_t>(shape) * 0x94D049BB133111EBull);
}

}  // namespace

FormStore::FormStore(const Language& language, const Lexicon& lexicon, const TaggerModel& model)
    : language_(language),
      lexicon_(lexicon),
      model_(model),
      slots_(first_slots, Slot{}),
      strings_(std::make_shared<FormStrings>()) {}

// Leaves strings_ and context_heads_ in place, so the string ids in tokens already built stay
// valid. References returned by form() do not survive, so call this only once a sentence's tokens
// have been tagged.
void FormStore::forget_forms() {
    forms_.clear();
    slots_.assign(first_slots, Slot{});
    texts_ = TextArena();
}

// Compares the cheap fields first; equal hashes alone do not prove equal spellings. Short literals
// are compared inside the slot, and only longer ones follow the pointer to the form.
bool FormStore::holds(const Slot& slot, uint64_t hash, std::string_view literal, Shape shape) {
    if (slot.hash != hash || slot.length != literal.size() || slot.shape != shape) return false;
    if (literal.size() <= inline_key) return std::memcmp(slot.key, literal.data(), literal.size()) == 0;
    return slot.form->literal == literal;
}

// Finds the form by linear probing, or describes it and enters it. The builder holds the addresses
// of a sentence's forms while it asks for more, so adding a form must not move earlier ones.
FormType& FormStore::form(std::string_view literal, Shape shape) {
    const uint64_t hash = form_hash(literal, shape);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.form) break;
        if (holds(slot, hash, literal, shape)) return *slot.form;
    }
    FormType& added = describe(literal, shape);
    // Keeps at least half the slots empty, so that every probe meets an empty one and ends. The
    // new form is already counted in forms_: with 1024 slots, the 512th form makes (512 + 1) * 2 =
    // 1026 and doubles the table.
    if ((forms_.size() + 1) * 2 > slots_.size()) grow();
    // The probe starts afresh, since growing changes the mask and moves the slots.
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1))
        if (!slots_[i].form) {
            Slot& slot = slots_[i];
            slot = {hash, &added, static_cast<uint32_t>(literal.size()), shape, {}};
            if (literal.size() <= inline_key) std::memcpy(slot.key, literal.data(), literal.size());
            break;
        }
    return added;
}

void FormStore::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.form) continue;
        // The forms are distinct, so the stored hash is enough to place them and no spelling is
        // compared.
        size_t i = slot.hash & mask;
        while (slots_[i].form) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

FormType& FormStore::describe(std::string_view literal, Shape shape) {
    FormType& type = forms_.emplace_back();
    // The literal may be a view into a document's text, which the store can outlive, so the form
    // refers to the text kept in texts_.
    type.literal = texts_.keep(literal);
    type.shape = shape;
    type.heads.fill(no_head);
    const std::string lower = to_lower(literal);
    type.lower = lower == literal ? type.literal : texts_.keep(lower);
    if (shape == Shape::word) {
        type.stem = strings_->add(stem(language_, type.lower));
        type.known = lexicon_.lookup(type.lower);
    } else {
        // Numbers and signs are their own stem; the lexicon has none of them.
        type.stem = strings_->add(type.literal);
    }
    // Collects the first three distinct parts of speech in the lexicon's order: noun, verb, noun,
    // adjective gives noun, verb, adjective.
    type.known_pos_count = 0;
    for (const Reading& reading : type.known) {
        const auto end = type.known_pos.begin() + type.known_pos_count;
        if (type.known_pos_count < most_readings && std::find(type.known_pos.begin(), end, reading.pos) == end)
            type.known_pos[type.known_pos_count++] = reading.pos;
    }
    // Comes last because it reads the spellings and parts of speech set above; head() later passes
    // on what it learned.
    model_.describe(type.literal, type.lower, std::span(type.known_pos.data(), type.known_pos_count),
                    type.vectors);
    return type;
}

// Works out a form's lemma for a tag class on first request and keeps its string id in the form,
// so later tokens with the same form and class cost only an array read.
uint32_t FormStore::head(FormType& type, uint8_t tag_class) {
    uint32_t& head = type.heads[tag_class];
    if (head != no_head) return head;
    TaggerModel::Lemma lemma = model_.lemma(type.lower, tag_class, type.known, type.vectors.learned);
    // A name keeps its spelling; a capitalised noun of a language that capitalises nouns
    // keeps its capital, whoever gave the lemma (the lexicons write lower case).
    const std::string_view literal = type.literal;
    if (type.shape != Shape::word) {
        if (lemma.text == type.lower) lemma.text = literal;
    } else if (model_.is_proper_noun(tag_class) && !lemma.learned) {
        // An unchanged lemma takes back the whole literal, so "NATO" does not become "Nato"; a
        // different one gets only a first capital.
        lemma.text = lemma.text == type.lower ? std::string(literal) : capitalise_first(lemma.text);
    } else if (model_.is_noun(tag_class) && language_.capitalises_nouns && starts_upper(literal)) {
        lemma.text = capitalise_first(lemma.text);
    }
    head = strings_->add(lemma.text);
    return head;
}

// Depends on the form only for the capital, so all forms share the result. Each lemma has two
// places: index 5 uses 10 as written and 11 capitalised. The index must lie below context_lemmas()
// and not be negative.
uint32_t FormStore::context_head(const FormType& type, uint8_t tag_class, int32_t index) {
    // The model's lemma as it is written, but for the capital that a capitalised noun keeps.
    const bool capital = model_.is_noun(tag_class) && language_.capitalises_nouns && starts_upper(type.literal);
    if (context_heads_.empty()) context_heads_.assign(2 * model_.context_lemmas(), no_head);
    uint32_t& head = context_heads_[2 * static_cast<size_t>(index) + (capital ? 1 : 0)];
    if (head == no_head) {
        const std::string& lemma = model_.context_lemma(index);
        head = strings_->add(capital ? capitalise_first(lemma) : lemma);
    }
    return head;
}

// Counts only what forget_forms() can release or shrink; strings_ is left out, as forgetting would
// not reduce it.
size_t FormStore::form_bytes() const {
    return forms_.size() * sizeof(FormType) + slots_.size() * sizeof(Slot) + texts_.bytes();
}

}  // namespace kelvra_engine
