// Rule programs and the indexes of a rule set.
#include "rule_set.h"

#include <re2/re2.h>

#include "text/case_folding.h"

namespace kelvra_engine::rules {
namespace {

using Op = Instruction::Op;

class ProgramBuilder {
public:
    explicit ProgramBuilder(CompiledRule& rule) : rule_(rule) {}

    void sequence(const Sequence& elements) {
        for (const Element& e : elements) element(e);
    }

private:
    uint32_t next() const { return static_cast<uint32_t>(rule_.program.size()); }
    uint32_t emit(Op op, uint32_t a = 0, uint32_t b = 0) {
        rule_.program.push_back({op, a, b});
        return next() - 1;
    }

    // Quantifiers are greedy: the branch that repeats is the preferred one.
    void element(const Element& e) {
        switch (e.repeat) {
            case Element::Repeat::once: once(e); return;
            case Element::Repeat::optional: {
                const uint32_t split = emit(Op::split, next() + 1);
                once(e);
                rule_.program[split].b = next();
                return;
            }
            case Element::Repeat::any: {
                const uint32_t split = emit(Op::split, next() + 1);
                once(e);
                emit(Op::jump, split);
                rule_.program[split].b = next();
                return;
            }
            case Element::Repeat::some: {
                const uint32_t start = next();
                once(e);
                emit(Op::split, start, next() + 1);
                return;
            }
        }
    }

    void once(const Element& e) {
        switch (e.kind) {
            case Element::Kind::literal:
                if (matches_any_case(e.text))
                    test({TokenTest::Kind::folded, Pos::X, to_lower(e.text), nullptr});
                else
                    test({TokenTest::Kind::exact, Pos::X, e.text, nullptr});
                return;
            case Element::Kind::pos: test({TokenTest::Kind::pos, e.pos, {}, nullptr}); return;
            case Element::Kind::regex: {
                TokenTest regex{TokenTest::Kind::regex, Pos::X, e.text, compile(e.text)};
                regex.ranged = regex.regex->PossibleMatchRange(&regex.least, &regex.most, 16);
                test(std::move(regex));
                return;
            }
            case Element::Kind::concept_ref: emit(Op::concept_ref, concept_ref(e.text)); return;
            case Element::Kind::capture: {
                const auto capture = static_cast<uint32_t>(rule_.captures.size());
                rule_.captures.push_back(&e.target);
                emit(Op::open, capture);
                sequence(e.branches.front());
                emit(Op::close, capture);
                return;
            }
            case Element::Kind::group: alternatives(e.branches); return;
        }
    }

    void alternatives(const std::vector<Sequence>& branches) {
        std::vector<uint32_t> to_end;
        for (size_t i = 0; i < branches.size(); ++i) {
            const bool last = i + 1 == branches.size();
            const uint32_t split = last ? 0 : emit(Op::split, next() + 1);
            sequence(branches[i]);
            if (!last) {
                to_end.push_back(emit(Op::jump));
                rule_.program[split].b = next();
            }
        }
        for (const uint32_t jump : to_end) rule_.program[jump].a = next();
    }

    void test(TokenTest t) {
        emit(Op::token, static_cast<uint32_t>(rule_.tests.size()));
        rule_.tests.push_back(std::move(t));
    }

    uint32_t concept_ref(const std::string& uri) {
        for (uint32_t i = 0; i < rule_.concept_refs.size(); ++i)
            if (rule_.concept_refs[i] == uri) return i;
        rule_.concept_refs.push_back(uri);
        return static_cast<uint32_t>(rule_.concept_refs.size() - 1);
    }

    std::shared_ptr<const re2::RE2> compile(const std::string& pattern) const {
        RE2::Options options;
        options.set_log_errors(false);
        auto regex = std::make_shared<const RE2>(pattern, options);
        if (!regex->ok())
            throw CompileError("regex", rule_.origin.file, rule_.origin.line, 0,
                               "a valid regular expression", "'/" + pattern + "/'", regex->error());
        return regex;
    }

    CompiledRule& rule_;
};

void add_once(std::vector<uint32_t>& list, uint32_t rule) {
    if (list.empty() || list.back() != rule) list.push_back(rule);
}

}  // namespace

bool TokenTest::passes(std::string_view literal) const {
    if (ranged && (literal < least || literal > most)) return false;
    return RE2::FullMatch(re2::StringPiece(literal.data(), literal.size()), *regex);
}

bool matches_any_case(std::string_view written) { return to_lower(written) == written; }

EntryTrie::EntryTrie() : ends_(1) {}

void EntryTrie::add(const std::vector<std::string>& words, uint32_t lexicon, bool fold) {
    uint32_t node = root;
    for (const std::string& written : words) {
        const std::string word = fold ? to_lower(written) : written;
        uint32_t found = child(node, word);
        if (found == none) {
            found = static_cast<uint32_t>(ends_.size());
            ends_.emplace_back();
            const std::string& kept = *words_.emplace_back(std::make_unique<std::string>(word));
            edges_.emplace(Edge{node, kept}, found);
        }
        node = found;
    }
    auto& ends = ends_[node];
    if (std::find(ends.begin(), ends.end(), lexicon) == ends.end()) ends.push_back(lexicon);
}

uint32_t EntryTrie::child(uint32_t node, std::string_view word) const {
    const auto found = edges_.find(Edge{node, word});
    return found == edges_.end() ? none : found->second;
}

RuleSet::RuleSet(RuleSource source) : source_(std::move(source)) {
    auto note_concept = [&](const Target& target) {
        if (std::find(concepts_.begin(), concepts_.end(), target.uri) == concepts_.end())
            concepts_.push_back(target.uri);
    };
    for (uint32_t l = 0; l < source_.lexicons.size(); ++l) {
        const Lexicon& lexicon = source_.lexicons[l];
        note_concept(lexicon.target);
        for (const auto& entry : lexicon.entries) {
            const bool fold = std::all_of(entry.begin(), entry.end(),
                                          [](const std::string& word) { return matches_any_case(word); });
            EntryTrie& trie = fold ? folded_entries_ : exact_entries_;
            trie.add(entry, l, fold);
            const std::string first = fold ? to_lower(entry.front()) : entry.front();
            (fold ? starts_.by_folded : starts_.by_literal)[first].entries = trie.child(EntryTrie::root, first);
        }
        lexicon_entries_ += lexicon.entries.size();
    }
    for (const Rule& rule : source_.rules) {
        CompiledRule& compiled = rules_.emplace_back();
        compiled.origin = rule.origin;
        ProgramBuilder(compiled).sequence(rule.pattern);
        compiled.program.push_back({Op::match});
        compiled.own_target = rule.pattern.size() == 1 &&
                              rule.pattern[0].kind == Element::Kind::capture &&
                              rule.pattern[0].repeat == Element::Repeat::once;
        for (const Target* target : compiled.captures) note_concept(*target);
        index_rule(static_cast<uint32_t>(rules_.size() - 1));
    }
}

// The rule goes under every element its matches can start with.
void RuleSet::index_rule(uint32_t rule) {
    const CompiledRule& compiled = rules_[rule];
    std::vector<bool> seen(compiled.program.size());
    std::vector<uint32_t> pending{0};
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
            case Op::match: break;
            case Op::concept_ref: add_once(starts_.by_concept[compiled.concept_refs[in.a]], rule); break;
            case Op::token: {
                const TokenTest& test = compiled.tests[in.a];
                switch (test.kind) {
                    case TokenTest::Kind::exact: add_once(starts_.by_literal[test.text].rules, rule); break;
                    case TokenTest::Kind::folded: add_once(starts_.by_folded[test.text].rules, rule); break;
                    case TokenTest::Kind::pos: add_once(starts_.by_pos[static_cast<size_t>(test.pos)], rule); break;
                    case TokenTest::Kind::regex: {
                        // A literal it matches lies between `least` and `most`, and so does its first byte.
                        const bool bounded = test.ranged && !test.least.empty() && !test.most.empty();
                        const unsigned low = bounded ? static_cast<unsigned char>(test.least[0]) : 0;
                        const unsigned high = bounded ? static_cast<unsigned char>(test.most[0]) : 255;
                        for (unsigned byte = low; byte <= high; ++byte) starts_.by_regex[byte].emplace_back(rule, in.a);
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace kelvra_engine::rules
