// Which rule's Python action runs on the calling thread: a call of this engine beside its
// plug-in interface, through which the plug-in names the rule whose function raised.
#pragma once

#include <cstdint>

#include "kelvra_plugin.h"

extern "C" {

// A rule or lexicon as the engine names it in its messages. The texts belong to the engine
// and last while the action runs.
struct kelvra_action_origin {
    const char* file;    // the rule file's name without its folder, or "rules" for rule text given directly
    uint32_t line;
    const char* domain;  // the name of the domain the rule belongs to
};

// Fills `origin` with the rule or lexicon whose action runs on this thread (the innermost,
// when an action analyses another text) and returns true; outside any action, fills it with
// "", 0, "" and returns false.
KELVRA_PLUGIN_API bool kelvra_acting_action_origin(kelvra_action_origin* origin);

}  // extern "C"
