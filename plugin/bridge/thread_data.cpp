// Per-thread state of the plug-in and the user-data operations.
#include "thread_data.h"

#include <cxxabi.h>

#include "python_ref.h"

namespace kel::python {

namespace {
thread_local thread_data plugin_thread_data;
thread_local kelvra::plugins::MatchContext match_context{};
}  // namespace

__attribute__((noinline)) thread_data& this_thread_data() noexcept { return plugin_thread_data; }

const kelvra::plugins::MatchContext& current_match_context() noexcept { return match_context; }

void set_current_match_context(const kelvra::plugins::MatchContext& context) noexcept { match_context = context; }

python_user_data_object::python_user_data_object() : data(std::make_unique<pybind11::dict>()) {}

python_user_data_object::~python_user_data_object() {
    if (!data) return;
    if (!python_running()) {
        // The interpreter is gone or going: the dictionary must not be touched.
        (void)data->release();
        return;
    }
    gil_hold gil;
    data.reset();
}

thread_data::~thread_data() {
    user_data.reset();
    // Only a running interpreter, and only the state it still knows as this thread's: after
    // finalisation the state is gone with the interpreter.
    if (kept_state != nullptr && python_running() && PyGILState_GetThisThreadState() == kept_state) {
        PyEval_RestoreThread(kept_state);
        PyGILState_Release(kept_hold);
    }
    kept_state = nullptr;
}

void keep_thread_state(thread_data& data) {
    // One kept already is this thread's until it ends: nothing else can delete it.
    if (data.kept_state != nullptr || PyGILState_GetThisThreadState() != nullptr) return;
    data.kept_hold = PyGILState_Ensure();
    data.kept_state = PyEval_SaveThread();
}

void create_user_data() {
    gil_hold gil;
    std::shared_ptr<python_user_data_object> fresh;
    try {
        fresh = std::make_shared<python_user_data_object>();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        PyErr_Clear();
        throw;
    }
    // The previous object, if this was its last reference, drops its dictionary here,
    // taking the lock once more (nested).
    this_thread_data().user_data = std::move(fresh);
}

void drop_user_data() {
    thread_data& data = this_thread_data();
    if (!data.user_data) return;
    if (!python_running()) {
        data.user_data.reset();  // leaks the dictionary (see the destructor)
        return;
    }
    gil_hold gil;
    std::shared_ptr<python_user_data_object> old = std::move(data.user_data);
    old.reset();
}

}  // namespace kel::python
