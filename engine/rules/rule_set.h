// A rule set ready to match: each rule as a small program of token tests, and the indexes
// that keep the cost per token flat however many rules and lexicon entries there are.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rule_source.h"

namespace re2 {
class RE2;
}

namespace kelvra_engine::rules {

// Maps from texts that take std::string_view keys without building a string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// A quick test of whether a word can be a key of a small set: most words of a text are
// not, and are turned away without hashing them whole.
class WordFilter {
public:
    void add(std::string_view word) { bits_[slot(word) / 64] |= uint64_t{1} << (slot(word) % 64); }
    bool may_hold(std::string_view word) const { return bits_[slot(word) / 64] >> (slot(word) % 64) & 1; }

private:
    static size_t slot(std::string_view word) {
        if (word.empty()) return 0;
        const auto first = static_cast<unsigned char>(word.front()), last = static_cast<unsigned char>(word.back());
        return (first * 0x9E37u + last * 0x85EBu + word.size() * 0xC2B3u) % (64 * words);
    }
    static constexpr size_t words = 1024;
    std::array<uint64_t, words> bits_{};
};

// Texts to what starts with them, behind a WordFilter.
template <class Value>
class FilteredMap {
public:
    Value& operator[](const std::string& key) {
        filter_.add(key);
        return map_[key];
    }
    // Null when the word is no key.
    const Value* find(std::string_view word) const {
        if (!filter_.may_hold(word)) return nullptr;
        const auto found = map_.find(word);
        return found == map_.end() ? nullptr : &found->second;
    }

private:
    WordFilter filter_;
    TextMap<Value> map_;
};

// One check of a token, compiled from a literal, a part of speech, a regular expression, a
// condition of a token test or a negated concept; `negated` turns its answer round.
struct TokenCheck {
    enum class Kind : uint8_t {
        exact,    // the literal is one of `texts`
        folded,   // its lower case is one of `texts` (lower case)
        pos,      // a reading's part of speech is in `pos_mask`
        regex,    // the regular expression matches the whole literal
        lemma,    // the lemma is one of `texts`; folded: in lower case
        lemma_folded,
        stem,
        stem_folded,
        shape,    // its shape ("Xxxx", "dd.dd") is one of `texts`
        length,   // its length in characters lies in [low, high]
        flag,     // it has the flag `flag` (an index into token_flags)
        inside,   // a concept `concept_index` (an index into the rule's concept references) holds it
        all_of,   // every part passes
        any_of,   // some part passes
    };
    Kind kind = Kind::exact;
    bool negated = false;
    uint32_t pos_mask = 0;
    std::vector<std::string> texts;  // sorted
    std::shared_ptr<const re2::RE2> regex;
    // Every literal the regex matches lies in [least, most]: a cheap test before the regex.
    bool ranged = false;
    std::string least, most;
    uint32_t low = 0, high = UINT32_MAX;
    uint8_t flag = 0;
    uint32_t concept_index = 0;
    std::vector<TokenCheck> parts;
    bool has(std::string_view text) const { return std::binary_search(texts.begin(), texts.end(), text); }
    bool regex_passes(std::string_view literal) const;
};

// A token that passes every check; none: any token.
struct TokenTest {
    std::vector<TokenCheck> checks;
};

// A concept element: its URI and the conditions on its attributes.
struct ConceptRef {
    std::string uri;
    std::vector<AttributeCondition> conditions;
    bool operator==(const ConceptRef&) const = default;
};

// Programs run on a machine that follows every path at once (one thread per state and
// position), so no pattern can make matching take exponential time.
struct Instruction {
    enum class Op : uint8_t {
        token,        // a = test; consumes one token
        concept_ref,  // a = URI; consumes the span of a concept starting here
        split,        // go on at a and at b; a is preferred
        jump,         // go on at a
        open,         // a = capture: its span begins here
        close,        // a = capture: its span ends here
        match,
    };
    Op op;
    uint32_t a = 0;
    uint32_t b = 0;
};

struct CompiledRule {
    Origin origin;
    std::vector<Instruction> program;
    // The contexts, ending in a match: `before` is written backwards, read from the match's
    // start towards the sentence's; `after` from its end. Empty when the rule has none.
    std::vector<Instruction> before, after;
    std::vector<TokenTest> tests;
    std::vector<ConceptRef> concept_refs;
    std::vector<const Target*> captures;  // into the rule set's source
    bool own_target = false;              // capture 0 is the rule's own concept: the whole match
    bool all_matches = false;             // every start's longest match, not only the leftmost
};

// Lexicon entries as paths of tokens from a root; a node lists the lexicons that have an
// entry ending there.
class EntryTrie {
public:
    static constexpr uint32_t root = 0;
    static constexpr uint32_t none = UINT32_MAX;
    EntryTrie();
    void add(const std::vector<std::string>& words, uint32_t lexicon, bool fold);
    uint32_t child(uint32_t node, std::string_view word) const;
    const std::vector<uint32_t>& lexicons_ending(uint32_t node) const { return ends_[node]; }
    bool empty() const { return ends_.size() == 1; }

private:
    struct Edge {
        uint32_t parent;
        std::string_view word;
        bool operator==(const Edge&) const = default;
    };
    struct EdgeHash {
        size_t operator()(const Edge& e) const {
            return std::hash<std::string_view>()(e.word) * 31 + e.parent;
        }
    };
    std::vector<std::unique_ptr<std::string>> words_;  // the texts edges point into
    std::unordered_map<Edge, uint32_t, EdgeHash> edges_;
    std::vector<std::vector<uint32_t>> ends_;
};

class RuleSet {
public:
    // Builds programs and indexes; throws CompileError when a regular expression does not
    // compile (only a damaged domain file has one).
    explicit RuleSet(RuleSource source);
    RuleSet(const RuleSet&) = delete;  // captures point into the source
    RuleSet& operator=(const RuleSet&) = delete;

    const RuleSource& source() const { return source_; }
    const std::vector<CompiledRule>& rules() const { return rules_; }
    // The URIs the set annotates, in the order of their first target.
    const std::vector<std::string>& concepts() const { return concepts_; }
    size_t lexicon_entries() const { return lexicon_entries_; }

    // Entries written with a capital, matched on literals; and those matched in any case,
    // on lower-case literals.
    const EntryTrie& exact_entries() const { return exact_entries_; }
    const EntryTrie& folded_entries() const { return folded_entries_; }

    // What may start at a token with a given literal (or lower-case literal): the lexicon
    // entries, as a node of their trie, and the rules. One look-up per token serves both.
    struct FirstWord {
        uint32_t entries = EntryTrie::none;
        std::vector<uint32_t> rules;
    };
    // The rules that may start at a token, by what their first element tests; or, for a
    // rule that begins with tokens no index serves (a wildcard, a negation), by what comes
    // after them, with their number in the entry's top bits: the rule starts that many
    // tokens before.
    struct RegexStart {
        uint32_t rule, test, check, offset;
    };
    struct Starts {
        FilteredMap<FirstWord> by_literal;
        FilteredMap<FirstWord> by_folded;
        TextMap<std::vector<uint32_t>> by_concept;
        std::array<std::vector<uint32_t>, 16> by_pos;
        // Rules that may start with a regular expression, with its check, by the first byte
        // of the literals it can match.
        std::array<std::vector<RegexStart>, 256> by_regex;
        // By the token's lemma or stem (as written, or in lower case) and shape.
        FilteredMap<std::vector<uint32_t>> by_lemma, by_lemma_folded, by_stem, by_stem_folded, by_shape;
        std::array<std::vector<uint32_t>, token_flags.size()> by_flag;
        // Lengths up to this many characters; a range beyond goes to every token.
        static constexpr uint32_t longest_indexed = 32;
        std::array<std::vector<uint32_t>, longest_indexed + 1> by_length;
        std::vector<uint32_t> at_every_token;  // rules that no index serves
        static constexpr uint32_t offset_shift = 28, furthest_anchor = 7;
        static uint32_t rule_of(uint32_t entry) { return entry & ((uint32_t{1} << offset_shift) - 1); }
        static uint32_t offset_of(uint32_t entry) { return entry >> offset_shift; }
        bool uses_lemma = false, uses_stem = false, uses_shape = false, uses_length = false;
        uint32_t flags_used = 0;
    };
    const Starts& starts() const { return starts_; }

private:
    void index_rule(uint32_t rule);
    bool index_test(uint32_t rule, uint32_t test, uint32_t offset, bool write);

    RuleSource source_;
    std::vector<CompiledRule> rules_;
    std::vector<std::string> concepts_;
    size_t lexicon_entries_ = 0;
    EntryTrie exact_entries_;
    EntryTrie folded_entries_;
    Starts starts_;
};

}  // namespace kelvra_engine::rules
