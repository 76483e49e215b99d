// What the plug-in keeps per engine thread: the match context of the running rule action,
// the user-data dictionary, and the thread's Python thread state.
#pragma once

#include <Python.h>

#include <memory>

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

    std::shared_ptr<python_user_data_object> user_data;

    // A thread state made for a thread that had none (an engine thread of a native host) and
    // kept until the thread ends, so that each later PyGILState_Ensure only takes the lock.
    PyThreadState* kept_state = nullptr;
    PyGILState_STATE kept_hold{};
};

// The calling thread's record, made at its first use. Out of line on purpose: a caller keeps
// the address it returns, where the compiler would look the thread-local up again at every
// use.
thread_data& this_thread_data() noexcept;

// The calling thread's match context: what the last set_match_context on it wrote, zeros
// before. A plain record of its own, beside thread_data: written twice per rule action, it
// needs no construction on first use nor a destructor at thread exit.
__attribute__((visibility("default"))) const kelvra::plugins::MatchContext& current_match_context() noexcept;
void set_current_match_context(const kelvra::plugins::MatchContext& context) noexcept;

// Gives the calling thread (`data` is its record) a Python thread state of its own if it has
// none; the interpreter runs. Python threads, and the thread that started the interpreter,
// have one already.
void keep_thread_state(thread_data& data);

// A new user-data dictionary for the calling thread, replacing the previous one.
void create_user_data();
// Releases the calling thread's user data; takes no lock when there is none.
void drop_user_data();

}  // namespace kel::python
