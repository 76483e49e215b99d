// A language's trained tagger and lemmatizer, read from "<language>.bin" in the model
// folder (the training tool, tools/training/, writes it and documents its layout).
//
// The tagger is an averaged structured perceptron. The weights of a word form's features
// are folded into one vector per role the form can play (the token itself, the token
// before, two before, after, two after), so scoring a token adds a few vectors; a small
// beam over the sentence picks the classes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_table.h"
#include "text/lexicon.h"
#include "text/part_of_speech.h"

namespace kelvra_engine {

inline constexpr size_t tag_classes = 17;  // the Universal parts of speech
// Scores of the classes, padded with zeros to whole vector registers.
inline constexpr size_t padded_classes = 20;
using TagScores = std::array<int32_t, padded_classes>;

// What the training text taught about one form: its rows of weights (-1: none, its
// affixes speak for it) and the lemmas the suffix rules would miss.
struct LearnedForm {
    int32_t rows = -1;
    uint32_t lemmas_begin = 0;
    uint32_t lemma_count = 0;
    uint32_t contexts_begin = 0;  // its lemmas by the class of the word after
    uint32_t context_count = 0;
    uint32_t id = 0;     // its number in pair features; 0: it is in none
    bool pairs = false;  // weighs itself with the word after it and the word before it
};

// A form's part in the scores of the tokens around it.
struct FormVectors {
    TagScores self;          // its own features, shape and lexicon readings included
    TagScores before;        // as the token before another
    TagScores two_before;
    TagScores after;         // as the token after another
    TagScores two_after;
    int shape;
    const LearnedForm* learned;  // null for a form the training text never showed
    // From `learned`, here because tagging reads them for every token.
    uint32_t pair_id;
    bool pairs;
    bool context_lemmas;  // the word after may decide its lemma
};

class TaggerModel {
public:
    // The model in `file`, read once per process and shared. Throws ApiError naming the
    // file when it is missing or damaged.
    static std::shared_ptr<const TaggerModel> load(const std::string& file);
    // Reads without sharing: for tests that feed damaged files.
    static std::shared_ptr<const TaggerModel> read(const std::string& file);

    // The vectors of a form: its raw spelling, lower-case form and lexicon readings.
    void describe(std::string_view raw, std::string_view lower, std::span<const Pos> readings,
                  FormVectors& out) const;
    static constexpr size_t beam_width = 4;
    // How far behind the best total a hypothesis may stay: a quarter of the largest weight
    // a model stores (the training tool scales them to 32000).
    static constexpr int64_t beam_margin = 8000;
    // What tagging works in: one per thread, reused across sentences.
    struct Scratch {
        struct Step {
            uint8_t tag_class;
            uint8_t parent;  // the rank of the hypothesis it extends, one token before
        };
        std::vector<std::array<Step, beam_width>> paths;
    };
    // The classes of a sentence's tokens: the best path of a left-to-right beam, each
    // token's scores depending on the two classes before it.
    void tag(std::span<const FormVectors* const> sentence, std::span<uint8_t> classes, Scratch& scratch) const;

    // The lemma of a lower-case form of that class: one the training text showed, else one
    // of the lexicon's readings of that part of speech, else by the suffix rules (`learned`
    // false: the caller decides its case), else the form itself.
    struct Lemma {
        std::string text;
        bool learned;
    };
    Lemma lemma(std::string_view lower, uint8_t tag_class, std::span<const Reading> known,
                const LearnedForm* learned) const;
    // The class "after" the last token of a sentence.
    static constexpr uint8_t sentence_end = tag_classes;
    // Where the word after decides a form's lemma against its usual one (English "her"
    // before a noun is "her", elsewhere "she"): the number of that lemma, which
    // context_lemma() gives, or -1.
    int32_t context_lemma_index(const LearnedForm& learned, uint8_t tag_class, uint8_t class_after) const;
    const std::string& context_lemma(int32_t index) const { return contexts_[static_cast<size_t>(index)].lemma; }
    size_t context_lemmas() const { return contexts_.size(); }

    Pos pos(uint8_t tag_class) const { return engine_pos_[tag_class]; }
    bool is_proper_noun(uint8_t tag_class) const { return tag_class == proper_noun_; }
    bool is_noun(uint8_t tag_class) const { return tag_class == noun_; }
    const std::string& file() const { return file_; }

private:
    // Cuts texts from the front and the back of a form and adds others; it applies only to
    // a form that has what it cuts, so a rule learnt on "gemacht" leaves "aufgemacht" alone.
    struct Script {
        std::string front_cut;
        std::string front_add;
        std::string back_cut;
        std::string back_add;
        // It adds at least `expansion` letters more than it cuts: it expands an abbreviation
        // ("nov" -> "november"), right for the word it was learnt on and nonsense for others
        // ("ivanov"), so it only stands when it makes a lemma of the training text.
        bool expands = false;
    };
    static constexpr size_t expansion = 3;
    // Suffix rules of one class as a trie read from the end of the form.
    struct SuffixNode {
        std::vector<std::pair<char32_t, uint32_t>> children;  // sorted by code point
        int32_t script = -1;
    };

    class Reader;
    friend class Reader;

    void add_feature(TagScores& sum, std::string_view name) const;
    // The token's pair features: itself with the word after it and with the word before it.
    void add_pairs(TagScores& sum, std::span<const FormVectors* const> sentence, size_t i) const;
    void add_pair(TagScores& sum, uint64_t key) const;
    using Row = std::array<int16_t, tag_classes>;
    void index_pairs(const std::vector<std::pair<uint64_t, Row>>& rows);
    const int16_t* feature(std::string_view name) const;
    void add_rule(uint8_t tag_class, std::string_view suffix, uint32_t script);

    std::string file_;
    std::array<Pos, tag_classes> engine_pos_{};
    uint8_t proper_noun_ = 0, noun_ = 0;
    std::vector<int16_t> weights_;               // rows of tag_classes; pair features' are below
    TextTable<LearnedForm> forms_;
    TextTable<uint32_t> features_;               // feature -> its row
    // Pair features by the numbers of their forms (open addressing; key 0: an empty slot).
    // The keys lie apart from the weights, so that the many look-ups that find nothing
    // touch a table small enough to stay in the cache.
    std::vector<uint64_t> pair_keys_;
    std::vector<Row> pair_weights_;              // per slot
    // Rows that tagging needs for every token, resolved once.
    // Per two tags before and letter case: the bias, the rows of the tag before, of the two
    // tags before and of the tag before with the case, summed; and the largest of each sum,
    // which tells tagging when a hypothesis cannot enter the beam.
    std::vector<TagScores> history_;
    std::vector<int32_t> history_top_;
    std::array<TagScores, 4> boundary_{};        // before, two before, after, two after
    // A token's letter case with the letter case before it.
    std::array<TagScores, 6 * 5> case_pair_{};
    std::vector<TagScores> shape_rows_;          // per shape: self, before, after, first token
    std::array<TagScores, 16> readings_{};       // per lexicon part of speech
    std::vector<Script> scripts_;
    std::vector<SuffixNode> suffix_nodes_;       // one root per class first
    std::vector<std::pair<uint8_t, std::string>> exceptions_;  // class and lemma, by form
    struct ContextLemma {
        uint8_t tag_class;
        uint8_t class_after;
        std::string lemma;
    };
    std::vector<ContextLemma> contexts_;         // by form
    TextTable<bool> known_lemmas_;               // the training text's lemmas, lower case
};

// How a token is written (case, digits, signs, length) as a number below word_shapes; the
// training tool computes the same.
inline constexpr int word_shapes = 5 * 3 * 32 * 4;
int word_shape(std::string_view raw);

}  // namespace kelvra_engine
