// Running the Python targets of rules through the plug-in, and telling the plug-in which
// rule's action runs (kelvra_acting_action_origin).
#include "python_actions.h"

#include <cstring>
#include <string>

#include "core/api_error.h"
#include "core/log.h"
#include "core/utf8.h"
#include "kelvra_action_origin.h"
#include "plugin_library.h"

namespace kelvra_engine {
namespace {

using kelvra::plugins::MatchContext;

// What the plug-in holds for this thread, as far as the engine set it (one thread-local
// record, reached once per action).
struct ThreadState {
    // Whose user data: a processing nested in an action (Python analysing another text)
    // starts its own and ends it; the plug-in then gives the outer one's back, and the outer
    // processing owns it again.
    const PythonActions* user_data_owner = nullptr;
    // The match context, given back when an action ends so that nothing kept past an
    // action can reach the finished match; the document it names; and the action itself,
    // which the plug-in asks about when its function raised.
    MatchContext context{};
    Document* document = nullptr;
    const ActionCall* action = nullptr;
};
thread_local ThreadState thread_state;

class ContextScope {
public:
    ContextScope(kelvra::plugins::API& plugin, ThreadState& state, const ActionCall& action)
        : plugin_(plugin),
          state_(state),
          outer_(state.context),
          outer_document_(state.document),
          outer_action_(state.action) {
        state_.document = action.document.get();
        state_.action = &action;
        set(action.context);
    }
    ~ContextScope() {
        set(outer_);
        state_.document = outer_document_;
        state_.action = outer_action_;
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    void set(const MatchContext& context) {
        state_.context = context;
        plugin_.set_match_context(context);
    }

    kelvra::plugins::API& plugin_;
    ThreadState& state_;
    const MatchContext outer_;
    Document* const outer_document_;
    const ActionCall* const outer_action_;
};

std::string describe(const ActionCall& call) {
    return std::string(call.action.lexicon ? "lexicon" : "rule") + " at " + call.action.origin.text() +
           " of domain " + printable(call.domain_name) + " (" + call.action.target.module +
           "::" + call.action.target.function + ")";
}

}  // namespace

Document* acting_document() noexcept { return thread_state.document; }

PythonActions::~PythonActions() {
    ThreadState& state = thread_state;
    if (state.user_data_owner != this) return;
    state.user_data_owner = nullptr;
    if (python_plugin_usable()) plugin_->release_user_data();
}

void PythonActions::start_user_data(const ActionCall& call) {
    plugin_->release_user_data();
    const std::string language(call.document->language().name);
    plugin_->set_user_data("language", language.c_str());
    plugin_->set_user_data("document_id", call.document_id.c_str());
    thread_state.user_data_owner = this;
}

bool PythonActions::operator()(const ActionCall& call) {
    if (plugin_ == nullptr) plugin_ = &python_plugin(options_);
    // A thread still analysing while the process exits: the action does nothing, as when
    // the interpreter is gone.
    if (!python_plugin_usable()) return true;
    ThreadState& state = thread_state;
    if (state.user_data_owner != this) start_user_data(call);

    ApiStatus status;  // the plug-in writes it only on failure: no need to clear 1 KB
    status.code = 0;
    status.message[0] = '\0';
    char* result;
    {
        ContextScope scope(*plugin_, state, call);
        result = plugin_->call_with_user_data(call.action.target.module.c_str(), call.action.target.function.c_str(),
                                              no_arguments_, &status);
    }
    state.user_data_owner = this;
    const bool keep = result == nullptr || std::strcmp(result, "false") != 0;
    if (result != nullptr) plugin_->free_result(result);
    if (status.code != 0) {
        const std::string report = printable({status.message, strnlen(status.message, sizeof status.message)});
        log(log_warning, "the Python function of the " + describe(call) + " failed: " + report);
        throw ApiError(plugin_failure, report);
    }
    return keep;
}

}  // namespace kelvra_engine

bool kelvra_acting_action_origin(kelvra_action_origin* origin) {
    if (origin == nullptr) return false;
    const kelvra_engine::ActionCall* const action = kelvra_engine::thread_state.action;
    if (action == nullptr) {
        *origin = {"", 0, ""};
        return false;
    }
    *origin = {action->action.origin.file.c_str(), action->action.origin.line, action->domain_name.c_str()};
    return true;
}
