// Rule programs and the indexes of a rule set.
#include "rule_set.h"

#include <re2/re2.h>

#include "text/case_folding.h"

namespace kelvra_engine::rules {
namespace {

using Op = Instruction::Op;

// The same pattern read from its end: a context before the match is checked backwards.
Sequence reversed(const Sequence& sequence) {
    // Both levels have to turn round: the elements here, and the branches inside groups and
    // captures by recursion. a (b c | d) e becomes e (c b | d) a. The branches keep their own
    // order, so the preference among alternatives stays as written.
    Sequence out(sequence.rbegin(), sequence.rend());
    for (Element& e : out)
        for (Sequence& branch : e.branches) branch = reversed(branch);
    return out;
}

// Appends the instructions for a sequence to one program, while the tests, captures and concept
// references it creates go into lists of the rule. The pattern and both contexts of a rule share
// those lists, so an index in an instruction holds across all three programs. The builder adds no
// final match: jumps may aim one past the last instruction, and the caller must put a match there.
class ProgramBuilder {
public:
    ProgramBuilder(CompiledRule& rule, std::vector<Instruction>& program) : rule_(rule), program_(program) {}

    void sequence(const Sequence& elements) {
        for (const Element& e : elements) element(e);
    }

private:
    uint32_t next() const { return static_cast<uint32_t>(program_.size()); }
    // Returns the index of the new instruction and not a reference, because a later push_back may
    // move the program. Targets not yet known are filled in through that index.
    uint32_t emit(Op op, uint32_t a = 0, uint32_t b = 0) {
        program_.push_back({op, a, b});
        return next() - 1;
    }

    // Quantifiers are greedy: the branch that repeats is the preferred one.
    void element(const Element& e) {
        switch (e.repeat) {
            case Element::Repeat::once: once(e); return;
            case Element::Repeat::optional: optional(e); return;
            case Element::Repeat::any: any(e); return;
            case Element::Repeat::some: {
                const uint32_t start = next();
                once(e);
                // next() is read before the split is added, so next() + 1 is the instruction after
                // the split. For one token at 0 the split sits at 1 and goes back to 0 or on to 2.
                emit(Op::split, start, next() + 1);
                return;
            }
            case Element::Repeat::range: {
                // {n,m}: n copies, then m - n optional ones, each inside the one before, so
                // that a later copy is only tried after an earlier one matched.
                for (uint32_t i = 0; i < e.least; ++i) once(e);
                // Without an upper bound the required copies are followed by a loop: {2,} is two
                // copies and then any().
                if (e.most == Element::none_most) {
                    any(e);
                    return;
                }
                // All the splits leave for the same end, known only after the last copy. {2,4} of
                // one token gives tokens at 0 and 1, a split at 2 to 3 or 6, a token at 3, a split
                // at 4 to 5 or 6, and a token at 5. With most equal to least there are no splits.
                std::vector<uint32_t> splits;
                for (uint32_t i = e.least; i < e.most; ++i) {
                    splits.push_back(emit(Op::split, next() + 1));
                    // Each copy is compiled anew, so a capture inside it gets a number of its own
                    // per copy, while equal concept references share one.
                    once(e);
                }
                for (const uint32_t split : splits) program_[split].b = next();
                return;
            }
        }
    }
    void optional(const Element& e) {
        // The way round the element is patched in once its length is known.
        const uint32_t split = emit(Op::split, next() + 1);
        once(e);
        program_[split].b = next();
    }
    // The jump returns to the split, which decides again after each pass. For one token: a split
    // at 0 to 1 or 3, the token at 1, a jump at 2 to 0, and the rest from 3.
    void any(const Element& e) {
        const uint32_t split = emit(Op::split, next() + 1);
        once(e);
        emit(Op::jump, split);
        program_[split].b = next();
    }

    // Compiles the element without regard to its repeat, which element() has dealt with. A negated
    // concept or group turns into a test that consumes one token; unnegated, a concept consumes
    // its whole span and a group runs whichever branch matches.
    void once(const Element& e) {
        switch (e.kind) {
            case Element::Kind::literal:
            case Element::Kind::pos:
            case Element::Kind::regex:
            case Element::Kind::token:
            case Element::Kind::wildcard: test(e); return;
            case Element::Kind::concept_ref:
                if (e.negated)
                    test(e);
                else
                    emit(Op::concept_ref, concept_ref(e));
                return;
            case Element::Kind::capture: {
                // The number is taken before the inner sequence is compiled, so an outer capture
                // has a lower number than those inside it. The constructor relies on this when it
                // treats capture 0 as the whole match.
                const auto capture = static_cast<uint32_t>(rule_.captures.size());
                rule_.captures.push_back(&e.target);
                emit(Op::open, capture);
                sequence(e.branches.front());
                emit(Op::close, capture);
                return;
            }
            case Element::Kind::group:
                if (e.negated)
                    test(e);
                else
                    alternatives(e.branches);
                return;
        }
    }

    // Every branch but the last gets a split before it and a jump to the end after it; earlier
    // branches are preferred. a|b|c of one token each gives a split at 0 to 1 or 3, a at 1, a jump
    // at 2 to 7, a split at 3 to 4 or 6, b at 4, a jump at 5 to 7, and c at 6. A single branch
    // needs neither.
    void alternatives(const std::vector<Sequence>& branches) {
        std::vector<uint32_t> to_end;
        for (size_t i = 0; i < branches.size(); ++i) {
            const bool last = i + 1 == branches.size();
            const uint32_t split = last ? 0 : emit(Op::split, next() + 1);
            sequence(branches[i]);
            if (!last) {
                to_end.push_back(emit(Op::jump));
                program_[split].b = next();
            }
        }
        for (const uint32_t jump : to_end) program_[jump].a = next();
    }

    // A single-token element as one test.
    void test(const Element& e) {
        TokenTest t;
        // The conditions of an unnegated token become separate checks, so that index_test can pick
        // one of them; inside an all_of it would pass them over. A negated token needs the single
        // all_of check, since "not (A and B)" can't be split into checks that must each pass. A
        // wildcard leaves the list empty, which any token passes.
        if (e.kind == Element::Kind::token && !e.negated) {
            for (const TokenCondition& c : e.conditions) t.checks.push_back(condition(c));
        } else if (e.kind != Element::Kind::wildcard) {
            t.checks.push_back(check_of(e));
            t.checks.back().negated = e.negated;
        }
        emit(Op::token, static_cast<uint32_t>(rule_.tests.size()));
        rule_.tests.push_back(std::move(t));
    }

    // What one token must be for the element, not negated.
    TokenCheck check_of(const Element& e) {
        TokenCheck c;
        switch (e.kind) {
            case Element::Kind::literal:
                c.kind = e.any_case ? TokenCheck::Kind::folded : TokenCheck::Kind::exact;
                c.texts = {e.any_case ? to_lower(e.text) : e.text};
                return c;
            case Element::Kind::pos:
                c.kind = TokenCheck::Kind::pos;
                c.pos_mask = uint32_t{1} << static_cast<unsigned>(e.pos);
                return c;
            case Element::Kind::regex:
                c.kind = TokenCheck::Kind::regex;
                c.regex = compile(e.text);
                // The bounds are cut to at most 16 bytes. When RE2 can give no range, `ranged` is
                // false and neither regex_passes nor the index may use the bounds.
                c.ranged = c.regex->PossibleMatchRange(&c.least, &c.most, 16);
                return c;
            case Element::Kind::concept_ref:
                c.kind = TokenCheck::Kind::inside;
                // The index into the rule's concept references is the same one a concept_ref
                // instruction would carry.
                c.concept_index = concept_ref(e);
                return c;
            case Element::Kind::token:
                c.kind = TokenCheck::Kind::all_of;
                for (const TokenCondition& condition_written : e.conditions) c.parts.push_back(condition(condition_written));
                return c;
            case Element::Kind::group:
                // Negated alternatives of one token each: the token is none of them.
                c.kind = TokenCheck::Kind::any_of;
                // Only the first element of each branch is read, so every branch must be non-empty
                // and one token long.
                for (const Sequence& branch : e.branches) {
                    c.parts.push_back(check_of(branch.front()));
                }
                return c;
            case Element::Kind::capture:
            case Element::Kind::wildcard: break;
        }
        // Reached by a capture or a wildcard, for instance as the first element of a branch in a
        // negated group.
        throw CompileError("syntax", rule_.origin.file, rule_.origin.line, 0, "a single-token element", "another");
    }

    // Turns one written condition into one check. Flags, lengths and parts of speech return early
    // with fields of their own; the others go on to fill `texts`.
    TokenCheck condition(const TokenCondition& written) {
        TokenCheck c;
        c.negated = written.negated;
        const std::string& field = written.field;
        // Texts follow the case rule of literals: in lower case they match any case.
        const bool fold = std::all_of(written.values.begin(), written.values.end(),
                                      [](const std::string& v) { return matches_any_case(v); });
        if (is_flag_condition(written)) {
            c.kind = TokenCheck::Kind::flag;
            // The flag is kept as its position in token_flags, which index_test uses both as a
            // slot of by_flag and as a bit of flags_used.
            c.flag = static_cast<uint8_t>(std::find(token_flags.begin(), token_flags.end(), field) - token_flags.begin());
            return c;
        }
        if (field == "text" || field == "lower") {
            // The field "lower" is folded whatever the case of its values, which are then put in
            // lower case below.
            c.kind = field == "lower" || fold ? TokenCheck::Kind::folded : TokenCheck::Kind::exact;
        } else if (field == "lemma") {
            c.kind = fold ? TokenCheck::Kind::lemma_folded : TokenCheck::Kind::lemma;
        } else if (field == "stem") {
            c.kind = fold ? TokenCheck::Kind::stem_folded : TokenCheck::Kind::stem;
        } else if (field == "shape") {
            c.kind = TokenCheck::Kind::shape;
        } else if (field == "length") {
            c.kind = TokenCheck::Kind::length;
            c.low = written.least;
            c.high = written.most;
            return c;
        } else if (field == "pos") {
            c.kind = TokenCheck::Kind::pos;
            for (const std::string& name : written.values)
                if (const auto pos = pos_from_name(name)) c.pos_mask |= uint32_t{1} << static_cast<unsigned>(*pos);
            return c;
        }
        const bool lower_case = c.kind == TokenCheck::Kind::folded || c.kind == TokenCheck::Kind::lemma_folded ||
                                c.kind == TokenCheck::Kind::stem_folded;
        for (const std::string& v : written.values) c.texts.push_back(lower_case ? to_lower(v) : v);
        // TokenCheck::has searches by halves, so the texts must be sorted, and after the
        // lower-casing, which can change their order. It can also make two values equal, such as
        // "Run" and "run" under "lower"; one is kept.
        std::sort(c.texts.begin(), c.texts.end());
        c.texts.erase(std::unique(c.texts.begin(), c.texts.end()), c.texts.end());
        return c;
    }

    // Returns the position of an equal reference or adds a new one. The same URI with other
    // attribute conditions counts as a different reference.
    uint32_t concept_ref(const Element& e) {
        const ConceptRef ref{e.text, e.attributes};
        for (uint32_t i = 0; i < rule_.concept_refs.size(); ++i)
            if (rule_.concept_refs[i] == ref) return i;
        rule_.concept_refs.push_back(ref);
        return static_cast<uint32_t>(rule_.concept_refs.size() - 1);
    }

    std::shared_ptr<const re2::RE2> compile(const std::string& pattern) const {
        RE2::Options options;
        // A bad pattern is reported by the exception below, with the rule's file and line, so RE2
        // need not log it as well.
        options.set_log_errors(false);
        auto regex = std::make_shared<const RE2>(pattern, options);
        if (!regex->ok())
            throw CompileError("regex", rule_.origin.file, rule_.origin.line, 0,
                               "a valid regular expression", "'/" + pattern + "/'", regex->error());
        return regex;
    }

    CompiledRule& rule_;
    std::vector<Instruction>& program_;
};

// Looks at the last item only. That is enough because rules are indexed one after another and a
// rule has one offset, so repeats of an entry within a list are neighbours. Indexing rules in
// turns would let duplicates through.
void add_once(std::vector<uint32_t>& list, uint32_t rule) {
    if (list.empty() || list.back() != rule) list.push_back(rule);
}

}  // namespace

bool TokenCheck::regex_passes(std::string_view literal) const {
    // The comparison is by bytes and spares the regex run for literals outside the range.
    if (ranged && (literal < least || literal > most)) return false;
    return RE2::FullMatch(re2::StringPiece(literal.data(), literal.size()), *regex);
}

// True when lower-casing changes nothing: "run" passes, "Run" does not.
bool matches_any_case(std::string_view written) { return to_lower(written) == written; }

// Node numbers are indexes into ends_, so the root needs its slot from the start; empty() counts
// on that one slot.
EntryTrie::EntryTrie() : ends_(1) {}

// Walks down from the root and adds nodes only where the path ends, so entries with the same
// beginning share nodes. "new york" and "new york city" have the first two in common.
void EntryTrie::add(const std::vector<std::string>& words, uint32_t lexicon, bool fold) {
    uint32_t node = root;
    for (const std::string& written : words) {
        const std::string word = fold ? to_lower(written) : written;
        uint32_t found = child(node, word);
        if (found == none) {
            found = static_cast<uint32_t>(ends_.size());
            ends_.emplace_back();
            // The edge's key is a view of this text. Each string has its own allocation so that
            // the view stays valid when words_ grows; short strings held directly in the vector
            // would move with it.
            const std::string& kept = *words_.emplace_back(std::make_unique<std::string>(word));
            edges_.emplace(Edge{node, kept}, found);
        }
        node = found;
    }
    auto& ends = ends_[node];
    // The same entry twice in a lexicon, or two that fold to the same words, lists the lexicon
    // once.
    if (std::find(ends.begin(), ends.end(), lexicon) == ends.end()) ends.push_back(lexicon);
}

uint32_t EntryTrie::child(uint32_t node, std::string_view word) const {
    const auto found = edges_.find(Edge{node, word});
    return found == edges_.end() ? none : found->second;
}

// The source is moved into place before anything is compiled, because captures keep pointers to
// targets in it. Each rule is then compiled completely before it is indexed, since index_rule
// reads the finished program.
RuleSet::RuleSet(RuleSource source) : source_(std::move(source)) {
    auto note_concept = [&](const Target& target) {
        if (std::find(concepts_.begin(), concepts_.end(), target.uri) == concepts_.end())
            concepts_.push_back(target.uri);
    };
    for (uint32_t l = 0; l < source_.lexicons.size(); ++l) {
        const Lexicon& lexicon = source_.lexicons[l];
        note_concept(lexicon.target);
        for (const auto& entry : lexicon.entries) {
            // An entry is folded as a whole or not at all: a capital in one word, as in "new
            // York", sends all its words to the exact trie. Entries must have at least one word,
            // as the first is read below.
            const bool fold = std::all_of(entry.begin(), entry.end(),
                                          [](const std::string& word) { return matches_any_case(word); });
            EntryTrie& trie = fold ? folded_entries_ : exact_entries_;
            trie.add(entry, l, fold);
            // The node after the first word is stored beside the rules for that word, so matching
            // can begin one step into the trie. Entries with the same first word in one trie store
            // the same node again.
            const std::string first = fold ? to_lower(entry.front()) : entry.front();
            (fold ? starts_.by_folded : starts_.by_literal)[first].entries = trie.child(EntryTrie::root, first);
        }
        lexicon_entries_ += lexicon.entries.size();
    }
    for (const Rule& rule : source_.rules) {
        CompiledRule& compiled = rules_.emplace_back();
        compiled.origin = rule.origin;
        compiled.all_matches = rule.all_matches;
        // The pattern is compiled before the contexts, so its captures are numbered from 0, as
        // own_target needs.
        ProgramBuilder(compiled, compiled.program).sequence(rule.pattern);
        compiled.program.push_back({Op::match});
        if (!rule.before.empty()) {
            ProgramBuilder(compiled, compiled.before).sequence(reversed(rule.before));
            compiled.before.push_back({Op::match});
        }
        if (!rule.after.empty()) {
            ProgramBuilder(compiled, compiled.after).sequence(rule.after);
            compiled.after.push_back({Op::match});
        }
        // Only a single, unrepeated capture around everything is sure to span the whole match;
        // with elements beside it, capture 0 may cover just a part.
        compiled.own_target = rule.pattern.size() == 1 &&
                              rule.pattern[0].kind == Element::Kind::capture &&
                              rule.pattern[0].repeat == Element::Repeat::once;
        for (const Target* target : compiled.captures) note_concept(*target);
        index_rule(static_cast<uint32_t>(rules_.size() - 1));
    }
}

// The rule goes under every element its matches can start with.
static bool word_indexed(const TokenTest& test);

void RuleSet::index_rule(uint32_t rule) {
    const CompiledRule& compiled = rules_[rule];
    // Leading tokens that no index serves (a wildcard, a negation): the rule goes under what
    // follows them, with its start that many tokens before.
    // A leading shape, flag, length or part of speech that a literal or lemma follows goes
    // the same way: many tokens share those, few share a word.
    auto skip_marks = [&](uint32_t pc) {
        while (compiled.program[pc].op == Op::open || compiled.program[pc].op == Op::close) ++pc;
        return pc;
    };
    uint32_t first = skip_marks(0), offset = 0;
    // Stops at a split, jump or concept, since beyond those the number of tokens passed is no
    // longer fixed. The offset is at most 7 and so fits in the bits above offset_shift.
    while (offset < Starts::furthest_anchor && compiled.program[first].op == Op::token) {
        const uint32_t test = compiled.program[first].a;
        const uint32_t next = skip_marks(first + 1);
        const bool word_next = compiled.program[next].op == Op::token && word_indexed(compiled.tests[compiled.program[next].a]);
        // A trial call that writes nothing. For a wildcard and then "run" it fails at offset 0,
        // moves on and stops at "run" with offset 1. A part of speech before "run" is served but
        // passed over too; before another part of speech it is kept.
        if (index_test(rule, test, 0, false) && (word_indexed(compiled.tests[test]) || !word_next)) break;
        first = next;
        ++offset;
    }
    // Rule 5 with offset 1 becomes 5 + 2^28 = 268435461; rule_of and offset_of take it apart
    // again. Rule numbers must stay below 2^28.
    const uint32_t entry = rule | offset << Starts::offset_shift;
    // Loops of repeated elements lead back to instructions already visited; without this the walk
    // would not end.
    std::vector<bool> seen(compiled.program.size());
    std::vector<uint32_t> pending{first};
    std::vector<std::pair<uint32_t, uint32_t>> tests;  // indexed once every start is known to be
    while (!pending.empty()) {
        const uint32_t pc = pending.back();
        pending.pop_back();
        if (seen[pc]) continue;
        seen[pc] = true;
        const Instruction& in = compiled.program[pc];
        switch (in.op) {
            case Op::split: pending.push_back(in.b); pending.push_back(in.a); break;
            case Op::jump: pending.push_back(in.a); break;
            case Op::open:
            case Op::close: pending.push_back(pc + 1); break;
            case Op::match:
                // Only leading tokens matched: any token may start it.
                if (offset > 0) return add_once(starts_.at_every_token, rule);
                break;
            // UINT32_MAX marks a start by concept, which has no token test; pc is kept to find its
            // reference.
            case Op::concept_ref: tests.emplace_back(pc, UINT32_MAX); break;
            case Op::token:
                // One start without an index is enough to put the rule at every token. Nothing has
                // been written for the rule yet, so no needless entries stay behind in other
                // lists. The plain rule number goes in, with offset 0, because every token is
                // tried as its start.
                if (!index_test(rule, in.a, offset, false)) return add_once(starts_.at_every_token, rule);
                tests.emplace_back(pc, in.a);
                break;
        }
    }
    for (const auto& [pc, test] : tests) {
        if (test == UINT32_MAX)
            add_once(starts_.by_concept[compiled.concept_refs[compiled.program[pc].a].uri], entry);
        else
            index_test(rule, test, offset, true);
    }
}

// Whether the test's index is by a word (literal, lower case, lemma, stem), which few
// tokens share.
static bool word_indexed(const TokenTest& test) {
    for (const TokenCheck& check : test.checks) {
        // A negated check passes nearly every word but its own, so its texts can't be used to find
        // the token.
        if (check.negated) continue;
        switch (check.kind) {
            case TokenCheck::Kind::exact:
            case TokenCheck::Kind::folded:
            case TokenCheck::Kind::lemma:
            case TokenCheck::Kind::lemma_folded:
            case TokenCheck::Kind::stem:
            case TokenCheck::Kind::stem_folded: return true;
            default: break;
        }
    }
    return false;
}

// Under one check that every token the test passes must pass: the first that an index
// can serve. False when none can; nothing is written unless `write`.
bool RuleSet::index_test(uint32_t rule, uint32_t test, uint32_t offset, bool write) {
    const std::vector<TokenCheck>& checks = rules_[rule].tests[test].checks;
    const uint32_t entry = rule | offset << Starts::offset_shift;
    // The first check that can be served decides, and the choice does not depend on `write`. The
    // trial call and the writing call must agree, or a rule taken as indexed would be missing from
    // the lists.
    for (uint32_t i = 0; i < checks.size(); ++i) {
        const TokenCheck& check = checks[i];
        if (check.negated) continue;
        switch (check.kind) {
            case TokenCheck::Kind::exact:
                if (write)
                    for (const std::string& text : check.texts) add_once(starts_.by_literal[text].rules, entry);
                return true;
            case TokenCheck::Kind::folded:
                if (write)
                    for (const std::string& text : check.texts) add_once(starts_.by_folded[text].rules, entry);
                return true;
            case TokenCheck::Kind::pos:
                if (write)
                    for (size_t pos = 0; pos < starts_.by_pos.size(); ++pos)
                        if (check.pos_mask >> pos & 1) add_once(starts_.by_pos[pos], entry);
                return true;
            case TokenCheck::Kind::regex: {
                // Regex entries also name the test and the check, as the first byte only narrows
                // the choice and the expression itself must still be run.
                if (!write) return true;
                // A literal it matches lies between `least` and `most`, and so does its first byte.
                const bool bounded = check.ranged && !check.least.empty() && !check.most.empty();
                // With least "ax" and most "cx" the rule goes under bytes 97 to 99. Without usable
                // bounds it goes under all 256.
                const unsigned low = bounded ? static_cast<unsigned char>(check.least[0]) : 0;
                const unsigned high = bounded ? static_cast<unsigned char>(check.most[0]) : 255;
                for (unsigned byte = low; byte <= high; ++byte) starts_.by_regex[byte].push_back({rule, test, i, offset});
                return true;
            }
            case TokenCheck::Kind::lemma:
            case TokenCheck::Kind::lemma_folded:
            case TokenCheck::Kind::stem:
            case TokenCheck::Kind::stem_folded:
            case TokenCheck::Kind::shape: {
                if (!write) return true;
                auto& map = check.kind == TokenCheck::Kind::lemma          ? starts_.by_lemma
                            : check.kind == TokenCheck::Kind::lemma_folded ? starts_.by_lemma_folded
                            : check.kind == TokenCheck::Kind::stem         ? starts_.by_stem
                            : check.kind == TokenCheck::Kind::stem_folded  ? starts_.by_stem_folded
                                                                           : starts_.by_shape;
                for (const std::string& text : check.texts) add_once(map[text], entry);
                const bool lemma = check.kind == TokenCheck::Kind::lemma || check.kind == TokenCheck::Kind::lemma_folded;
                const bool stem = check.kind == TokenCheck::Kind::stem || check.kind == TokenCheck::Kind::stem_folded;
                // The uses_ marks only ever go from false to true, and record whether any rule is
                // listed under that property.
                starts_.uses_lemma |= lemma;
                starts_.uses_stem |= stem;
                starts_.uses_shape |= !lemma && !stem;
                return true;
            }
            case TokenCheck::Kind::flag:
                if (write) {
                    starts_.flags_used |= uint32_t{1} << check.flag;
                    add_once(starts_.by_flag[check.flag], entry);
                }
                return true;
            case TokenCheck::Kind::length:
                // An open or long range has no lists of its own, but a later check of the same
                // test may still serve. A range from 3 to 5 goes into the lists for 3, 4 and 5.
                if (check.high > Starts::longest_indexed) continue;
                if (write) {
                    for (uint32_t length = check.low; length <= check.high; ++length)
                        add_once(starts_.by_length[length], entry);
                    starts_.uses_length = true;
                }
                return true;
            case TokenCheck::Kind::all_of:
            case TokenCheck::Kind::any_of:
            // These have no list of their own, so the search goes on with the next check.
            case TokenCheck::Kind::inside: continue;
        }
    }
    return false;
}

}  // namespace kelvra_engine::rules
