// Matching rule programs against the sentences of a document.
//
// Each rule runs over the candidate starts that the rule set's indexes give for its first
// element, on a machine that follows all paths of the program at once: threads are kept
// per token position and state, the thread of the earliest start winning a state. Of the
// matches found, the leftmost start wins and then the longest end, which is what "at each
// start the longest match, the next search after it" means.
#include "matcher.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_map>

#include "core/utf8.h"
#include "text/case_folding.h"
#include "token_features.h"

namespace kelvra_engine::rules {
namespace {

using Op = Instruction::Op;
// One marker for several kinds of missing value: no concept index, no candidate start, no rule
// left and the end of a capture log. As the largest uint32_t it loses every std::min and compares
// greater than any real start, which the rule merge and the search loop both rely on.
constexpr uint32_t none = UINT32_MAX;

// Gives a concept the attributes of a target: a name it has already takes the new value in
// its place, a new name goes last, and of a name given twice the value given last counts.
// A target may give thousands, so long lists go through an index of the names.
void set_attributes(std::vector<std::pair<std::string, std::string>>& attributes, const std::vector<Attribute>& given) {
    // For short lists a scan by name is enough. Both paths must give the same result, so a change
    // to one belongs in the other too.
    if (attributes.size() + given.size() <= 16) {
        for (const Attribute& a : given) {
            auto same = std::find_if(attributes.begin(), attributes.end(),
                                     [&](const auto& kept) { return kept.first == a.key; });
            if (same == attributes.end())
                attributes.emplace_back(a.key, a.value);
            else
                same->second = a.value;
        }
        return;
    }
    // The index views the concept's names: it gets its new ones once the index is done.
    std::unordered_map<std::string_view, size_t> position;
    // emplace keeps the first position of a name, so if the concept held a name twice, its first
    // place takes the value, as in the short path.
    position.reserve(attributes.size() + given.size());
    for (size_t i = 0; i < attributes.size(); ++i) position.emplace(attributes[i].first, i);
    const size_t kept = attributes.size();
    std::vector<const Attribute*> added;  // the new names in order, each with its last value
    for (const Attribute& a : given) {
        // Positions below `kept` are the concept's own attributes, those from `kept` up index into
        // `added`. With 20 kept, a new "country" given as FR gets position 20; given again as DE
        // it finds 20 and replaces added[0], so DE is stored once.
        const auto [at, is_new] = position.emplace(a.key, kept + added.size());
        if (is_new)
            added.push_back(&a);
        else if (at->second < kept)
            attributes[at->second].second = a.value;
        else
            added[at->second - kept] = &a;
    }
    // From here the strings behind the index may move, so `position` must not be read any more.
    attributes.reserve(kept + added.size());
    for (const Attribute* a : added) attributes.emplace_back(a->key, a->value);
}

// Walks the document sentence by sentence, reusing its buffers from one sentence and rule to the
// next. Many tables are not cleared but stamped: an entry counts only if it carries the current
// stamp. Token positions inside are relative to the sentence; adding first_ gives the document's
// index.
class Processor {
public:
    Processor(const RuleSet& rules, Document& document, ActionRunner& actions)
        : rules_(rules), document_(document), actions_(actions) {}

    size_t run() {
        by_sentence_.resize(document_.sentences.size());
        scanned_ = 0;
        sentence_ = 0;
        // count_ is still 0 here, so concepts already in the document are queued by sentence,
        // those of sentence 0 included, until open_sentence files them.
        sync();
        lexicon_stamps_.assign(rules_.source().lexicons.size(), 0);
        lexicon_next_.assign(rules_.source().lexicons.size(), 0);
        for (sentence_ = 0; sentence_ < document_.sentences.size(); ++sentence_) {
            open_sentence();
            if (count_ == 0) continue;
            // Lexicons go first so that the concepts they place are already filed when the rules
            // look for their candidate starts.
            apply_lexicons();
            apply_rules_in_order();
        }
        return added_;
    }

private:
    // One path through a program: the instruction it stands at, the token position where its match
    // began, and its latest entry in log_, or `none` while it has passed no capture boundary.
    struct Thread {
        uint32_t pc;
        uint32_t start;
        uint32_t log;
    };
    // Capture boundaries passed on the way, as a list shared by the threads that branch off it.
    struct LogEntry {
        // Index in log_ of the boundary passed before this one, or `none` for the first. A path is
        // therefore read backwards from its last entry.
        uint32_t parent;
        uint32_t capture;
        uint32_t at;
        bool open;
    };
    // The best match so far; `end` is the position after its last token, so tokens 2 to 4 give
    // start 2 and end 5.
    struct Best {
        bool found = false;
        uint32_t start = 0, end = 0, log = none;
    };

    // --- the sentence -------------------------------------------------------------------

    uint32_t sentence_of(const Concept& c) const { return document_.entries[c.start].sentence; }

    void open_sentence() {
        const Sentence& s = document_.sentences[sentence_];
        first_ = s.first_token;
        count_ = s.token_count;
        literals_.resize(count_);
        folded_.resize(count_);
        // The old views in folded_ dangle from here on, which is harmless as the loop below
        // overwrites each entry that is kept.
        lowered_.clear();
        exact_at_.resize(count_);
        folded_at_.resize(count_);
        for (uint32_t t = 0; t < count_; ++t) {
            const Token& token = document_.tokens[first_ + t];
            literals_[t] = std::string_view(document_.text()).substr(token.byte_begin, token.byte_end - token.byte_begin);
            folded_[t] = lower_case(literals_[t]);
            exact_at_[t] = rules_.starts().by_literal.find(literals_[t]);
            folded_at_[t] = rules_.starts().by_folded.find(folded_[t]);
        }
        starting_.resize(count_);
        // resize keeps the lists of the previous sentence, so they have to be emptied one by one.
        for (auto& list : starting_) list.clear();
        ending_.resize(count_);
        for (auto& list : ending_) list.clear();
        // Concepts filed outside the rule phase need no queueing: the candidate scan goes through
        // starting_ itself.
        in_rules_ = false;
        for (const uint32_t c : by_sentence_[sentence_]) file_concept(c);
        by_sentence_[sentence_].clear();
        features_ready_ = false;
    }

    // The concept must lie wholly within the current sentence, since both its ends index tables of
    // count_ entries. Deleted concepts stay in these lists, so readers have to check `deleted`.
    void file_concept(uint32_t c) {
        const Concept& concept_at = document_.concepts[c];
        starting_[concept_at.first_token - first_].push_back(c);
        ending_[concept_at.last_token - first_].push_back(c);
    }

    // --- what token tests ask beyond the literal, worked out once a sentence when asked -

    struct Features {
        bool shaped = false, lemma_folded = false, stem_folded = false;
        // flags_known has a bit set for each flag whose value in `flags` is settled; a length of
        // UINT32_MAX means not counted yet.
        uint32_t flags = 0, flags_known = 0, length = UINT32_MAX;
        std::string shape, lemma_lower, stem_lower;
    };

    // Made for the sentence when first asked: most rule sets never ask.
    Features& features(uint32_t t) {
        if (!features_ready_) {
            features_.assign(count_, Features{});
            features_ready_ = true;
        }
        return features_[t];
    }

    // The flags in `wanted` are right; the "looks like" ones are only worked out when asked.
    uint32_t flags(uint32_t t, uint32_t wanted) {
        Features& f = features(t);
        // Flags outside looks_like_flags() are all settled by the first call, so later only a
        // "looks like" flag can be missing.
        const uint32_t missing = wanted & ~f.flags_known;
        if (f.flags_known == 0 || missing != 0) {
            // The new value replaces the old one, so the flags known before are asked for again.
            // If one "looks like" flag was settled earlier and another is wanted now, both are
            // worked out; otherwise the first would be lost while still marked as known.
            const uint32_t asked = missing | f.flags_known;
            f.flags = token_flags_of(literals_[t], document_.tokens[first_ + t].shape, asked & looks_like_flags());
            f.flags_known = (f.flags_known | asked | ~looks_like_flags());
        }
        return f.flags;
    }
    // Worked out from the literal; it is separate from the token's own `shape` field, which
    // flags() passes on.
    const std::string& shape(uint32_t t) {
        Features& f = features(t);
        if (!f.shaped) {
            f.shape = token_shape(literals_[t]);
            f.shaped = true;
        }
        return f.shape;
    }
    uint32_t length(uint32_t t) {
        Features& f = features(t);
        // Counted in code points, not bytes: "é" as one code point has length 1 though it takes
        // two bytes in UTF-8.
        if (f.length == UINT32_MAX) f.length = static_cast<uint32_t>(count_code_points(literals_[t]));
        return f.length;
    }
    std::string_view lemma(uint32_t t) const { return document_.string(document_.tokens[first_ + t].head); }
    std::string_view stem(uint32_t t) const { return document_.string(document_.tokens[first_ + t].stem); }
    std::string_view lemma_lower(uint32_t t) {
        Features& f = features(t);
        return lowered(f.lemma_lower, f.lemma_folded, lemma(t));
    }
    std::string_view stem_lower(uint32_t t) {
        Features& f = features(t);
        return lowered(f.stem_lower, f.stem_folded, stem(t));
    }
    // The view returned points into features_, so it holds until the next sentence's features are
    // made.
    static std::string_view lowered(std::string& kept, bool& made, std::string_view text) {
        if (!made) {
            kept = to_lower(text);
            made = true;
        }
        return kept;
    }

    // Most words are in lower case already and need no copy.
    std::string_view lower_case(std::string_view literal) {
        // Bytes from 0x80 up belong to non-ASCII characters, which may have a lower-case form of
        // their own, so they go to to_lower as well.
        const bool plain = std::none_of(literal.begin(), literal.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
        });
        // A deque does not move its elements when it grows at the end, so views of earlier words
        // stay valid. A vector of strings would break them.
        return plain ? literal : std::string_view(lowered_.emplace_back(to_lower(literal)));
    }

    // Takes in the concepts added since the last look: ours, an action's, or another
    // caller's while an action ran.
    void sync() {
        // scanned_ only moves forward, so each concept is looked at once. Call this after anything
        // that may add concepts, or later steps won't find them.
        for (; scanned_ < document_.concepts.size(); ++scanned_) {
            const Concept& c = document_.concepts[scanned_];
            const uint32_t s = sentence_of(c);
            // The concept's sentence is not open yet: it is a later one, or the current one before
            // its tables are set up. Concepts in sentences already passed match neither branch and
            // are ignored.
            if (s > sentence_ || (s == sentence_ && count_ == 0)) {
                by_sentence_[s].push_back(static_cast<uint32_t>(scanned_));
            } else if (s == sentence_) {
                file_concept(static_cast<uint32_t>(scanned_));
                // Only rules after the running one get a new candidate, which keeps the order of
                // rules: a concept added by rule 5 can start rules 6 and up. The running rule may
                // still step over it at positions it has yet to reach.
                if (in_rules_) note_concept_start(c.uri, c.first_token - first_, current_rule_ + 1);
            }
        }
    }

    // Queues a start for each rule from `from_rule` on that has this uri among its first elements.
    // `at` is where the concept starts, from which the entry's offset leads back to the rule's
    // start.
    void note_concept_start(std::string_view uri, uint32_t at, uint32_t from_rule) {
        const auto& by_concept = rules_.starts().by_concept;
        if (const auto found = by_concept.find(uri); found != by_concept.end())
            for (const uint32_t entry : found->second) {
                const uint32_t rule = RuleSet::Starts::rule_of(entry), offset = RuleSet::Starts::offset_of(entry);
                // With offset 2, a concept at token 5 gives start 3, while one at token 1 gives
                // none, as the match would begin before the sentence. The comparison also keeps
                // the unsigned subtraction from wrapping.
                if (rule >= from_rule && at >= offset) later_.push({rule, at - offset});
            }
    }

    // --- placing concepts ---------------------------------------------------------------

    uint32_t place(const Target& target, uint32_t first, uint32_t last) {
        // A live concept with the same tokens and uri is reused, so a second match over it only
        // sets attributes and does not raise added_. `first` and `last` are both inclusive and
        // relative to the sentence.
        uint32_t index = none;
        for (const uint32_t c : starting_[first]) {
            const Concept& existing = document_.concepts[c];
            if (!existing.deleted && existing.last_token == first_ + last && existing.uri == target.uri) {
                index = c;
                break;
            }
        }
        if (index == none) {
            index = document_.add_concept(first_ + first, first_ + last, target.uri);
            ++added_;
        }
        // The concept is reached by its index, since add_concept may have moved the elements of
        // the vector.
        set_attributes(document_.concepts[index].attributes, target.attributes);
        // Files a new concept at once, so that the next place() over the same tokens finds it
        // instead of adding a second one.
        sync();
        return index;
    }

    void act(const Origin& origin, bool lexicon, const Target& target, std::optional<uint32_t> rule_concept,
             uint32_t capture) {
        // rule_concept is empty when a rule placed no concept of its own; a lexicon passes its one
        // concept in both roles.
        const bool keep = actions_.run(document_, {origin, lexicon, target, sentence_, rule_concept, capture});
        // Marked, not erased: indexes of concepts are held in several tables and must stay valid.
        // The concept is looked up again because the action may have added others.
        if (!keep) document_.concepts[capture].deleted = true;
        sync();
    }

    // --- lexicons -----------------------------------------------------------------------

    // Whole token sequences, the longest entry of each lexicon at each start; a lexicon's
    // next match starts after its last one.
    void apply_lexicons() {
        if (rules_.exact_entries().empty() && rules_.folded_entries().empty()) return;
        // A new stamp makes the entries of lexicon_next_ from earlier sentences void without
        // resetting them.
        ++sentence_stamp_;
        const auto& lexicons = rules_.source().lexicons;
        for (uint32_t t = 0; t < count_; ++t) {
            found_.clear();
            // The index lookup has matched the token at t already, so the walk begins at the node
            // behind that word.
            if (exact_at_[t]) walk(rules_.exact_entries(), exact_at_[t]->entries, literals_, t);
            if (folded_at_[t]) walk(rules_.folded_entries(), folded_at_[t]->entries, folded_, t);
            // Sorting by lexicon index places concepts that start at the same token in the order
            // of the source's lexicons, whichever trie found them.
            std::sort(found_.begin(), found_.end());
            for (const auto& [lexicon, last] : found_) {
                // With the entries "New York" and "York" in one lexicon, a match on tokens 4 and 5
                // sets its next start to 6, so "York" at 5 is passed over. Another lexicon can
                // still match there.
                if (lexicon_stamps_[lexicon] == sentence_stamp_ && t < lexicon_next_[lexicon]) continue;
                lexicon_stamps_[lexicon] = sentence_stamp_;
                lexicon_next_[lexicon] = last + 1;
                const Lexicon& source = lexicons[lexicon];
                const uint32_t concept_index = place(source.target, t, last);
                if (source.target.python()) act(source.origin, true, source.target, concept_index, concept_index);
            }
        }
    }

    // From the node of the entries whose first token is the one at `start`.
    template <class Words>
    void walk(const EntryTrie& trie, uint32_t node, const Words& words, uint32_t start) {
        // At the top of each round `node` stands for the words from `start` to t, so a lexicon
        // ending here has t as its last token.
        for (uint32_t t = start; node != EntryTrie::none;) {
            for (const uint32_t lexicon : trie.lexicons_ending(node)) {
                auto same = std::find_if(found_.begin(), found_.end(),
                                         [&](const auto& f) { return f.first == lexicon; });
                // One entry per lexicon with its furthest end. The maximum matters because the
                // folded walk starts again at `start` and may report a shorter entry than the
                // exact walk did.
                if (same == found_.end())
                    found_.emplace_back(lexicon, t);
                else
                    same->second = std::max(same->second, t);
            }
            // Checked before the next word is read, so an entry can't run past the end of the
            // sentence.
            if (++t == count_) return;
            node = trie.child(node, words[t]);
        }
    }

    // --- rules --------------------------------------------------------------------------

    // Candidate starts of every rule, then the rules in order over theirs; a concept that a
    // rule adds makes a candidate of the later rules that start with it.
    void apply_rules_in_order() {
        const auto& starts = rules_.starts();
        candidates_.clear();
        // Packs rule and start into one number with the rule in the upper half, so plain sorting
        // orders by rule, then by start. Rule 2 with offset 1 at token 5 becomes 2 << 32 | 4.
        auto add_all = [&](const std::vector<uint32_t>& entries, uint32_t at) {
            for (const uint32_t entry : entries)
                if (const uint32_t offset = RuleSet::Starts::offset_of(entry); at >= offset)
                    candidates_.push_back(uint64_t{RuleSet::Starts::rule_of(entry)} << 32 | (at - offset));
        };
        for (uint32_t t = 0; t < count_; ++t) {
            if (exact_at_[t]) add_all(exact_at_[t]->rules, t);
            if (folded_at_[t]) add_all(folded_at_[t]->rules, t);
            const Token& token = document_.tokens[first_ + t];
            for (uint8_t r = 0; r < token.reading_count; ++r)
                add_all(starts.by_pos[static_cast<size_t>(token.readings[r])], t);
            // The first byte only narrows the choice, so the regex itself still has to pass.
            // Reading front() requires that no token is empty.
            for (const auto& [rule, test, check, offset] : starts.by_regex[static_cast<unsigned char>(literals_[t].front())])
                if (t >= offset && rules_.rules()[rule].tests[test].checks[check].regex_passes(literals_[t]))
                    candidates_.push_back(uint64_t{rule} << 32 | (t - offset));
            add_all(starts.at_every_token, t);
            if (starts.uses_lemma) {
                if (const auto* rules = starts.by_lemma.find(lemma(t))) add_all(*rules, t);
                if (const auto* rules = starts.by_lemma_folded.find(lemma_lower(t))) add_all(*rules, t);
            }
            if (starts.uses_stem) {
                if (const auto* rules = starts.by_stem.find(stem(t))) add_all(*rules, t);
                if (const auto* rules = starts.by_stem_folded.find(stem_lower(t))) add_all(*rules, t);
            }
            if (starts.uses_shape)
                if (const auto* rules = starts.by_shape.find(shape(t))) add_all(*rules, t);
            if (starts.uses_length && length(t) <= RuleSet::Starts::longest_indexed) add_all(starts.by_length[length(t)], t);
            // Each round takes the lowest set bit and then clears it: for binary 1010 it visits
            // flag 1, then flag 3.
            if (starts.flags_used != 0)
                for (uint32_t bits = flags(t, starts.flags_used) & starts.flags_used; bits != 0; bits &= bits - 1)
                    add_all(starts.by_flag[static_cast<size_t>(__builtin_ctz(bits))], t);
            // These starts go through later_, not candidates_. The loop below merges both, and
            // later_ is empty when a sentence begins because the previous sentence's loop ran
            // until both were used up.
            for (const uint32_t c : starting_[t])
                if (!document_.concepts[c].deleted) note_concept_start(document_.concepts[c].uri, t, 0);
        }
        std::sort(candidates_.begin(), candidates_.end());
        // From here on sync() also queues starts for the concepts it files, as the scan above
        // won't see them.
        in_rules_ = true;
        size_t next = 0;
        for (;;) {
            const uint32_t listed = next < candidates_.size() ? static_cast<uint32_t>(candidates_[next] >> 32) : none;
            const uint32_t added = later_.empty() ? none : later_.top().first;
            // The lowest rule waiting in either source comes next. New concepts queue only rules
            // above the current one, so each rule runs at most once a sentence, over all its
            // starts together.
            current_rule_ = std::min(listed, added);
            if (current_rule_ == none) break;
            starts_.clear();
            // The cast keeps the lower 32 bits, which are the start.
            for (; next < candidates_.size() && candidates_[next] >> 32 == current_rule_; ++next)
                starts_.push_back(static_cast<uint32_t>(candidates_[next]));
            for (; !later_.empty() && later_.top().first == current_rule_; later_.pop())
                starts_.push_back(later_.top().second);
            // Several indexes can give the same start. run_rule needs the starts ascending and
            // without repeats, for its cursor and for its binary search.
            std::sort(starts_.begin(), starts_.end());
            starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
            run_rule(rules_.rules()[current_rule_]);
        }
        in_rules_ = false;
    }

    // A test without checks accepts any token.
    bool passes(const CompiledRule& rule, const TokenTest& test, uint32_t t) {
        for (const TokenCheck& check : test.checks)
            if (!passes(rule, check, t)) return false;
        return true;
    }

    bool passes(const CompiledRule& rule, const TokenCheck& check, uint32_t t) {
        // Negation is applied here and not in holds(), so parts of all_of and any_of, which come
        // through here too, each keep their own.
        return holds(rule, check, t) != check.negated;
    }

    bool holds(const CompiledRule& rule, const TokenCheck& check, uint32_t t) {
        switch (check.kind) {
            case TokenCheck::Kind::exact: return check.has(literals_[t]);
            case TokenCheck::Kind::folded: return check.has(folded_[t]);
            case TokenCheck::Kind::pos: {
                const Token& token = document_.tokens[first_ + t];
                // One fitting reading is enough, so a negated check passes only if none of the
                // token's readings is in the mask.
                for (uint8_t r = 0; r < token.reading_count; ++r)
                    if (check.pos_mask >> static_cast<unsigned>(token.readings[r]) & 1) return true;
                return false;
            }
            case TokenCheck::Kind::regex: return check.regex_passes(literals_[t]);
            case TokenCheck::Kind::lemma: return check.has(lemma(t));
            case TokenCheck::Kind::lemma_folded: return check.has(lemma_lower(t));
            case TokenCheck::Kind::stem: return check.has(stem(t));
            case TokenCheck::Kind::stem_folded: return check.has(stem_lower(t));
            case TokenCheck::Kind::shape: return check.has(shape(t));
            case TokenCheck::Kind::length: return length(t) >= check.low && length(t) <= check.high;
            case TokenCheck::Kind::flag: return flags(t, uint32_t{1} << check.flag) >> check.flag & 1;
            case TokenCheck::Kind::inside: return inside(rule.concept_refs[check.concept_index], t);
            // Without parts, all_of holds and any_of does not.
            case TokenCheck::Kind::all_of:
                for (const TokenCheck& part : check.parts)
                    if (!passes(rule, part, t)) return false;
                return true;
            case TokenCheck::Kind::any_of:
                for (const TokenCheck& part : check.parts)
                    if (passes(rule, part, t)) return true;
                return false;
        }
        return false;
    }

    // Whether a live concept of the element holds the token.
    bool inside(const ConceptRef& ref, uint32_t t) const {
        // Tries each start up to t, as a concept from token 2 to 4 also holds token 3. It reads
        // the live lists, so concepts placed earlier in the sentence count.
        for (uint32_t at = 0; at <= t; ++at)
            for (const uint32_t c : starting_[at]) {
                const Concept& found = document_.concepts[c];
                if (found.last_token >= first_ + t && is(found, ref)) return true;
            }
        return false;
    }

    static bool is(const Concept& found, const ConceptRef& ref) {
        if (found.deleted || found.uri != ref.uri) return false;
        for (const AttributeCondition& condition : ref.conditions) {
            const auto attribute = std::find_if(found.attributes.begin(), found.attributes.end(),
                                                [&](const auto& a) { return a.first == condition.key; });
            // A concept without the attribute does not meet the condition, so a negated one holds
            // for it: "country not FR" accepts a City with no country at all.
            const bool met = attribute != found.attributes.end() &&
                             std::find(condition.values.begin(), condition.values.end(), attribute->second) !=
                                 condition.values.end();
            if (met == condition.negated) return false;
        }
        return true;
    }

    // Whether a context program matches from `at`: forwards over the tokens after it, or
    // backwards over those before it. Contexts are of bounded length, so this costs a few
    // steps whatever the sentence.
    bool context_holds(const CompiledRule& rule, const std::vector<Instruction>& program, uint32_t at, bool backwards) {
        // It runs in the middle of follow(), so it has its own work list and stamps and must not
        // touch stack_ or stamps_.
        if (program.empty()) return true;
        // Positions are the gaps between tokens, 0 to count_, hence one more than there are
        // tokens.
        const size_t width = count_ + 1;
        // The width changes with the sentence, so a cell may stand for another state than before.
        // That does no harm: old stamps are below the current one, and 0 is not used as a stamp.
        if (context_seen_.size() < program.size() * width) context_seen_.resize(program.size() * width, 0);
        ++context_stamp_;
        context_work_.clear();
        context_work_.emplace_back(0, at);
        while (!context_work_.empty()) {
            const auto [pc, position] = context_work_.back();
            context_work_.pop_back();
            uint64_t& seen = context_seen_[pc * width + position];
            // Visiting each pair of instruction and position once also ends loops that take no
            // token.
            if (seen == context_stamp_) continue;
            seen = context_stamp_;
            const Instruction& in = program[pc];
            switch (in.op) {
                case Op::match: return true;
                case Op::split:
                    context_work_.emplace_back(in.b, position);
                    context_work_.emplace_back(in.a, position);
                    break;
                case Op::jump: context_work_.emplace_back(in.a, position); break;
                // Contexts place no concepts, so capture boundaries are stepped over without a log
                // entry.
                case Op::open:
                case Op::close: context_work_.emplace_back(pc + 1, position); break;
                case Op::token:
                    // Backwards, the token tested lies before the gap, at position - 1, while the
                    // program counter still goes up. A program for the context before a match must
                    // therefore list its elements nearest first.
                    if (backwards ? position > 0 && passes(rule, rule.tests[in.a], position - 1)
                                  : position < count_ && passes(rule, rule.tests[in.a], position))
                        context_work_.emplace_back(pc + 1, backwards ? position - 1 : position + 1);
                    break;
                case Op::concept_ref:
                    if (backwards ? position == 0 : position >= count_) break;
                    // Going backwards needs concepts by their last token: one over tokens 2 to 4
                    // is found from position 5 and leads to position 2.
                    for (const uint32_t c : backwards ? ending_[position - 1] : starting_[position]) {
                        const Concept& found = document_.concepts[c];
                        if (is(found, rule.concept_refs[in.a]))
                            context_work_.emplace_back(pc + 1, backwards ? found.first_token - first_
                                                                         : found.last_token - first_ + 1);
                    }
                    break;
            }
        }
        return false;
    }

    // The earliest start of a waiting thread, or none. Threads only ever wait with starts
    // no earlier than those of the threads that made them, so the search goes forward only.
    uint32_t earliest_pending() {
        // A total above zero means some count in pending_ is too, which is what ends the loop.
        // earliest_ must not be above the lowest waiting start.
        if (pending_total_ == 0) return none;
        while (pending_[earliest_] == 0) ++earliest_;
        return earliest_;
    }

    void add_thread(uint32_t at, Thread thread) {
        seeds_[at].push_back(thread);
        touched_.push_back(at);
        // Counted by where the match began, not by the position where the thread waits.
        ++pending_[thread.start];
        ++pending_total_;
    }

    // Follows the thread through every state it reaches without taking a token, in the
    // program's order of preference; steps over a token or concept where it can.
    void follow(const CompiledRule& rule, Thread seed, uint32_t at, Best& best) {
        stack_.clear();
        stack_.push_back(seed);
        while (!stack_.empty()) {
            const Thread thread = stack_.back();
            stack_.pop_back();
            // The first thread to reach an instruction at this position keeps it. Threads come in
            // order of their starts, so the earliest start wins, and within one start the
            // preferred path.
            if (stamps_[thread.pc] == stamp_) continue;
            stamps_[thread.pc] = stamp_;
            const Instruction& in = rule.program[thread.pc];
            switch (in.op) {
                case Op::split:
                    // The stack returns the last one pushed, so the preferred branch goes on
                    // second.
                    stack_.push_back({in.b, thread.start, thread.log});
                    stack_.push_back({in.a, thread.start, thread.log});
                    break;
                case Op::jump: stack_.push_back({in.a, thread.start, thread.log}); break;
                case Op::open:
                case Op::close:
                    log_.push_back({thread.log, in.a, at, in.op == Op::open});
                    stack_.push_back({thread.pc + 1, thread.start, static_cast<uint32_t>(log_.size() - 1)});
                    break;
                case Op::match:
                    // Empty matches are refused. At an equal start only a strictly longer end
                    // replaces the best, so of two paths over the same tokens the first found
                    // stays. The context is tested last as it costs the most; it depends only on
                    // `at`, so a thread that lost this instruction to an earlier one could not
                    // have passed it either.
                    if (at > thread.start &&
                        (!best.found || thread.start < best.start || (thread.start == best.start && at > best.end)) &&
                        context_holds(rule, rule.after, at, false))
                        best = {true, thread.start, at, thread.log};
                    break;
                case Op::token:
                    if (at < count_ && passes(rule, rule.tests[in.a], at))
                        add_thread(at + 1, {thread.pc + 1, thread.start, thread.log});
                    break;
                case Op::concept_ref:
                    if (at < count_)
                        for (const uint32_t c : starting_[at]) {
                            // Several concepts may start at one token, and each sends on its own
                            // thread. One over tokens 3 to 5 continues at position 6.
                            const Concept& found = document_.concepts[c];
                            if (is(found, rule.concept_refs[in.a]))
                                add_thread(found.last_token - first_ + 1, {thread.pc + 1, thread.start, thread.log});
                        }
                    break;
            }
        }
    }

    // Expects starts_ sorted without repeats, seeds_ empty and the pending counts at zero, and
    // leaves the last two that way. The main loop visits positions from left to right, merging
    // waiting threads with fresh starts.
    void run_rule(const CompiledRule& rule) {
        if (stamps_.size() < rule.program.size()) stamps_.resize(rule.program.size(), 0);
        // One more than the tokens, because a thread that took the last token waits at position
        // count_ for its match instruction.
        seeds_.resize(std::max<size_t>(seeds_.size(), count_ + 1));
        pending_.resize(std::max<size_t>(pending_.size(), count_ + 1));
        earliest_ = 0;
        log_.clear();
        Best best;
        uint32_t allowed = 0;  // where the next match may start
        size_t next_start = 0;
        auto next_candidate = [&]() -> uint32_t {
            while (next_start < starts_.size() && starts_[next_start] < allowed) ++next_start;
            return next_start < starts_.size() ? starts_[next_start] : none;
        };
        uint32_t at = next_candidate();
        while (at != none) {
            std::vector<Thread>& here = seeds_[at];
            list_.assign(here.begin(), here.end());
            here.clear();
            // These threads stop waiting now; those that survive are counted again by add_thread.
            for (const Thread& t : list_)
                --pending_[t.start];
            pending_total_ -= list_.size();
            // Once a match is found no new start is opened, since a later start can't beat it.
            if (!best.found && next_start < starts_.size() && starts_[next_start] == at) {
                if (context_holds(rule, rule.before, at, true)) list_.push_back({0, at, none});
                ++next_start;
            }
            // Stable, so threads with the same start keep the order of preference in which they
            // arrived.
            std::stable_sort(list_.begin(), list_.end(),
                             [](const Thread& a, const Thread& b) { return a.start < b.start; });
            ++stamp_;
            // A thread from a later start can't win any more; one from the same start may still
            // give a longer match.
            for (const Thread& thread : list_)
                if (!best.found || thread.start <= best.start) follow(rule, thread, at, best);

            // The match is final only when no waiting thread could beat it. With a best start of
            // 3, a thread from 2 or 3 keeps the search going, one from 4 does not.
            if (best.found && earliest_pending() > best.start) {
                // The dropped threads come from later starts. Those still allowed are tried again
                // from starts_, where they can also meet concepts that emit() places.
                for (const uint32_t t : touched_) {
                    for (const Thread& thread : seeds_[t]) pending_[thread.start] = 0;
                    seeds_[t].clear();
                }
                touched_.clear();
                pending_total_ = 0;
                // Must come before log_ is cleared, as best.log points into it.
                emit(rule, best);
                // A rule of all matches looks again from the token after this match's start.
                allowed = rule.all_matches ? best.start + 1 : best.end;
                best = Best{};
                log_.clear();
                // This may step back: with starts 2 and 4 and a match from 2 ending at 4, start 4
                // was already consumed at position 4 before the match was found there, and has to
                // be tried again.
                next_start = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), allowed) - starts_.begin());
                // earliest_ may have moved past `allowed` during the last search and would then
                // miss threads that start lower.
                earliest_ = allowed;
                at = next_candidate();
            } else if (pending_total_ == 0) {
                // No match is held here, as one with no thread waiting would have been emitted
                // above. The search can jump straight to the next candidate.
                touched_.clear();
                at = next_candidate();
            } else {
                uint32_t next = at + 1;
                // Skips positions with nothing to do, such as those inside a concept stepped over
                // whole. Some thread waits further on, so the loop ends.
                while (seeds_[next].empty() && !(!best.found && next_start < starts_.size() && starts_[next_start] == next))
                    ++next;
                at = next;
            }
        }
    }

    // Places the concepts of the match's captures, outer before inner, then runs the
    // actions of its Python targets in the same order.
    void emit(const CompiledRule& rule, const Best& best) {
        std::vector<LogEntry> passed;
        for (uint32_t entry = best.log; entry != none; entry = log_[entry].parent) passed.push_back(log_[entry]);
        std::reverse(passed.begin(), passed.end());
        struct Span {
            uint32_t capture, begin, end;
        };
        std::vector<Span> spans;
        std::vector<size_t> open;
        for (const LogEntry& e : passed) {
            // Spans are stored in the order they open, so outer ones come first. A close belongs
            // to the innermost open span: opening at 2 and 3, then closing both at 4, gives 2 to 4
            // followed by 3 to 4.
            if (e.open) {
                open.push_back(spans.size());
                spans.push_back({e.capture, e.at, e.at});
            } else {
                spans[open.back()].end = e.at;
                open.pop_back();
            }
        }
        std::vector<std::pair<uint32_t, uint32_t>> placed;  // capture, concept
        std::optional<uint32_t> rule_concept;
        for (const Span& span : spans) {
            // A capture that took no token has nothing to place.
            if (span.end <= span.begin) continue;
            const uint32_t c = place(*rule.captures[span.capture], span.begin, span.end - 1);
            // Capture 0 stands for the rule's own target only if own_target is set; otherwise it
            // is an ordinary capture and rule_concept stays empty.
            if (rule.own_target && span.capture == 0) rule_concept = c;
            placed.emplace_back(span.capture, c);
        }
        // Actions wait until all captures are placed, so each sees the whole match and the rule's
        // own concept.
        for (const auto& [capture, c] : placed)
            if (rule.captures[capture]->python()) act(rule.origin, false, *rule.captures[capture], rule_concept, c);
    }

    const RuleSet& rules_;
    Document& document_;
    ActionRunner& actions_;
    size_t added_ = 0;

    std::vector<std::vector<uint32_t>> by_sentence_;  // concepts of sentences not reached yet
    size_t scanned_ = 0;
    uint32_t sentence_ = 0, first_ = 0, count_ = 0;
    std::vector<std::string_view> literals_;
    std::vector<std::string_view> folded_;
    std::deque<std::string> lowered_;  // the lower-case forms that differ from their literal
    std::vector<const RuleSet::FirstWord*> exact_at_, folded_at_;  // by token, null when nothing starts there
    std::vector<std::vector<uint32_t>> starting_;  // concepts by the token they start at
    std::vector<std::vector<uint32_t>> ending_;    // and by the token they end at
    std::vector<Features> features_;
    bool features_ready_ = false;
    // By instruction * (count_ + 1) + position, the stamp of the last context search that visited
    // the state.
    std::vector<uint64_t> context_seen_;
    uint64_t context_stamp_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> context_work_;  // program counter, position

    uint64_t sentence_stamp_ = 0;
    // lexicon_next_ holds for a lexicon only where this equals sentence_stamp_.
    std::vector<uint64_t> lexicon_stamps_;
    std::vector<uint32_t> lexicon_next_;
    std::vector<std::pair<uint32_t, uint32_t>> found_;  // lexicon, last token

    std::vector<uint64_t> candidates_;  // rule << 32 | start, from the indexes
    using Candidate = std::pair<uint32_t, uint32_t>;  // rule, start
    // The lowest rule comes out first, then the lowest start; repeats are allowed and removed in
    // starts_.
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> later_;  // from new concepts
    bool in_rules_ = false;
    uint32_t current_rule_ = 0;
    std::vector<uint32_t> starts_;

    std::vector<std::vector<Thread>> seeds_;  // by position
    // Positions given threads, possibly repeated, so that dropping them need not go through all of
    // seeds_.
    std::vector<uint32_t> touched_;
    std::vector<uint32_t> pending_;  // by start: threads waiting at later positions
    size_t pending_total_ = 0;
    uint32_t earliest_ = 0;          // no thread waiting has an earlier start
    std::vector<Thread> list_, stack_;
    // By instruction; shared by all rules, which works because stamp_ only grows.
    std::vector<uint64_t> stamps_;
    uint64_t stamp_ = 0;
    std::vector<LogEntry> log_;
};

}  // namespace

// Returns how many concepts place() newly added. Reused concepts and those an action adds itself
// don't count, while one deleted by its action still does.
size_t apply_rules(const RuleSet& rules, Document& document, ActionRunner& actions) {
    return Processor(rules, document, actions).run();
}

}  // namespace kelvra_engine::rules
