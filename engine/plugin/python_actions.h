// Running the Python targets of rules through the plug-in, for one document at a time.
#pragma once

#include "action_call.h"
#include "core/options.h"
#include "kelvra_plugin.h"

namespace kelvra_engine {

// The Python actions of one document's processing: an analysis with its pipeline's domains,
// or one domain's processing of a result. Used as the ActionHook of process_with_domain, on
// the thread that processes the document.
//
// Each action: the match context set on the plug-in (and afterwards the outer one again, or
// zeros), then the function called with the thread's user data alone, as f(user_data): it
// reaches the match through the plug-in module's match_info(). The user data starts fresh at the first action, with "language"
// and "document_id", and is released when the processing ends. A result "false" takes the
// capture concept out again; a function that raised fails the processing with
// plugin_failure and the plug-in's report.
class PythonActions {
public:
    // `options` are the engine's, which load the plug-in at the first action.
    explicit PythonActions(const OptionMap& options) : options_(options) {}
    ~PythonActions();
    PythonActions(const PythonActions&) = delete;
    PythonActions& operator=(const PythonActions&) = delete;

    bool operator()(const ActionCall& call);

private:
    void start_user_data(const ActionCall& call);

    const OptionMap& options_;
    kelvra::plugins::API* plugin_ = nullptr;
    const kelvra::plugins::PluginArguments no_arguments_;
};

// The document whose rule action runs on this thread, or null: the plug-in calls of the
// action reach it without looking it up (the processing holds it for the whole action).
// The plug-in learns the action's rule through kelvra_acting_action_origin
// (kelvra_action_origin.h), from the same per-thread record.
Document* acting_document() noexcept;

}  // namespace kelvra_engine
