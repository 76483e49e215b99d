// What the plug-in keeps per engine thread: the match context of the running rule action,
// the user-data dictionary, and the thread's Python thread state.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

#include "engine_api/kelvra_plugin.h"

namespace kel::python {

// Owns the one user-data dictionary of a thread. Destroying it drops the dictionary with the
// lock held, or leaks it when the interpreter is gone or finalising.
struct python_user_data_object {
    // Makes a new, empty dictionary; the caller holds the lock. Throws std::runtime_error
    // "Could not allocate dict object!".
    python_user_data_object();
    python_user_data_object(const python_user_data_object&) = delete;
    python_user_data_object& operator=(const python_user_data_object&) = delete;
    ~python_user_data_object();

    std::unique_ptr<pybind11::dict> data;
};

struct thread_data {
    thread_data() = default;
    thread_data(const thread_data&) = delete;
    thread_data& operator=(const thread_data&) = delete;
    // Thread exit: releases the user data, then the thread state kept for this thread.
    ~thread_data();

    kelvra::plugins::MatchContext match_context{};
    std::shared_ptr<python_user_data_object> user_data;

    // A thread state made for a thread that had none (an engine thread of a native host) and
    // kept until the thread ends, so that each later PyGILState_Ensure only takes the lock.
    PyThreadState* kept_state = nullptr;
    PyGILState_STATE kept_hold{};

    // Argument lists with the dictionary in front, one per nesting level of
    // call_with_user_data on this thread, reused so that a call allocates none.
    std::vector<std::unique_ptr<kelvra::plugins::PluginArguments>> argument_copies;
    std::size_t argument_depth = 0;
};

extern thread_local thread_data plugin_thread_data;

// The calling thread's match context: what the last set_match_context on it wrote.
__attribute__((visibility("default"))) const kelvra::plugins::MatchContext& current_match_context() noexcept;

// Gives the calling thread a Python thread state of its own if it has none; the interpreter
// runs. Python threads, and the thread that started the interpreter, have one already.
void keep_thread_state();

// A new user-data dictionary for the calling thread, replacing the previous one.
void create_user_data();
// Releases the calling thread's user data; takes no lock when there is none.
void drop_user_data();

// The thread's reusable copy of an argument list, for the length of one call.
class argument_copy {
public:
    argument_copy();
    argument_copy(const argument_copy&) = delete;
    argument_copy& operator=(const argument_copy&) = delete;
    ~argument_copy() { --plugin_thread_data.argument_depth; }
    kelvra::plugins::PluginArguments& arguments() noexcept { return *arguments_; }

private:
    kelvra::plugins::PluginArguments* arguments_;
};

}  // namespace kel::python
