// Applying a rule set to a document: lexicons, then rules in file order, sentence by sentence.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/document.h"
#include "rule_set.h"

namespace kelvra_engine::rules {

// A match of a Python target, at the point where its action runs: every concept of the
// match is in place.
struct RuleAction {
    const Origin& origin;                  // the rule or lexicon
    bool lexicon;                          // whether a lexicon matched rather than a rule
    const Target& target;                  // module and function
    uint32_t sentence;
    std::optional<uint32_t> rule_concept;  // the whole match's concept; none when the rule has no target of its own
    uint32_t capture_concept;              // the concept named after the function
};

// Runs the actions of Python targets.
class ActionRunner {
public:
    virtual ~ActionRunner() = default;
    // Called between two matches, so it may let the document go meanwhile (it must be the
    // same document again on return). False removes the capture concept again.
    virtual bool run(Document& document, const RuleAction& action) = 0;
};

// Annotates the document in place. An existing concept with the same URI over the same
// tokens is reused, so applying a set twice adds nothing twice. Returns the number of
// concepts added.
size_t apply_rules(const RuleSet& rules, Document& document, ActionRunner& actions);

}  // namespace kelvra_engine::rules
