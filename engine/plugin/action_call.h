// What a rule action hands to the code that runs its Python target: the match, and the hook
// that domain processing calls with it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "analysis/document.h"
#include "kelvra_plugin.h"
#include "rules/matcher.h"

namespace kelvra_engine {

// A Python target's match, handed to the action hook with no engine lock held.
struct ActionCall {
    const std::string& domain_name;
    const rules::RuleAction& action;
    const std::shared_ptr<Document>& document;
    // The document itself, the sentence's start marker, the rule's concept (null when the
    // rule has none) and the capture's concept, as handles taken under the lock.
    kelvra::plugins::MatchContext context;
    const std::string& document_id;
};
// Returns false to remove the capture concept again. May throw ApiError (plugin_failure).
using ActionHook = std::function<bool(const ActionCall&)>;

}  // namespace kelvra_engine
