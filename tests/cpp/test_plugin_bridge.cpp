// The plug-in as a native host drives it: libpython and then the plug-in image opened with
// dlopen, the object `plugin` read with dlsym, and the interpreter started by the plug-in's
// `initialize`. This binary does not link libpython. Scenarios that need a process of their
// own (no interpreter, the end of the process) run this binary again with --scenario=NAME.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_api/kelvra_plugin.h"

namespace {

namespace fs = std::filesystem;
using kelvra::plugins::API;
using kelvra::plugins::ArgumentKind;
using kelvra::plugins::MatchContext;
using kelvra::plugins::PluginArgument;
using kelvra::plugins::PluginArguments;

// ---------------------------------------------------------------------------------------
// The test modules, written to a folder on PYTHONPATH before the interpreter starts.

const std::array<std::pair<const char*, const char*>, 8> test_modules{{
    {"probe.py", R"py(
import ctypes, sys

_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_pointer.restype = ctypes.c_void_p
_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

called = []
NOT_CALLABLE = 5

def describe_one(value):
    if type(value).__name__ == "PyCapsule":
        return "capsule:%x" % _pointer(value, None)
    return type(value).__name__ + ":" + repr(value)

def describe(*args):
    called.append(args)
    return " ".join(describe_one(a) for a in args) or "nothing"

def count_calls():
    return str(len(called))

def builtin_module():
    import _kelvra_plugin
    return _kelvra_plugin.__spec__.origin

def last_path_entry():
    return sys.path[-1]
)py"},
    {"results.py", R"py(
class Shown(str):
    def __str__(self):
        return "shown"

class NotText(str):
    def __str__(self):
        return 5

RESULTS = {
    "true": True, "false": False, "empty": "", "none": None, "zero": 0, "one": 1,
    "list": ["a"], "subclass": Shown("hidden"), "non_ascii": "\u017c\u00f3\u0142w \u20ac",
    "nul": "a\0b", "surrogate": "a\udc80", "bad_str": NotText("x"), "text": "text",
}

def result(name):
    return RESULTS[name]
)py"},
    {"errors.py", R"py(
import sys

class NoArgs(Exception):
    pass

class BadStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")

class Meta(type):
    def __str__(cls):
        raise RuntimeError("no type text")

class BadType(Exception, metaclass=Meta):
    pass

def plain(): raise ValueError("bad value")
def no_args(): raise NoArgs()
def bad_str(): raise BadStr("x")
def bad_type(): raise BadType("typed")
def surrogate(): raise ValueError("a\udc80b")
def long_accents(): raise ValueError("\u00e9" * 600)
def long_ascii(): raise ValueError("x" * 2000)

_saved = []
def without_traceback_module():
    _saved.append(sys.modules.get("traceback"))
    sys.modules["traceback"] = None
    raise ValueError("no traceback")

def restore_traceback_module():
    sys.modules["traceback"] = _saved.pop()
    return "restored"

def raising(*args): raise ValueError("bad value")
def fine(*args): return "fine"

# A stand-in of the kelvra package's module that receives the exceptions of rule functions.
noted = []

def _note(exception, module, function, file, line, domain):
    import traceback
    innermost = traceback.extract_tb(exception.__traceback__)[-1].name
    noted.append(f"{exception!r} {module}.{function} {file!r} {line!r} {domain!r} in {innermost}")

def _failing_note(*args):
    _note(*args)
    raise RuntimeError("note failed")

def listen(how):
    import types
    noted.clear()
    module = types.ModuleType("kelvra._action_errors")
    if how == "note":
        module.note = _note
    elif how == "failing note":
        module.note = _failing_note
    elif how == "uncallable note":
        module.note = 5
    sys.modules["kelvra._action_errors"] = None if how == "None" else module
    return how

def stop_listening():
    sys.modules.pop("kelvra._action_errors", None)
    return "stopped"

def noted_text():
    return " | ".join(noted) or "nothing"
)py"},
    {"userdata.py", R"py(
def items(data, *args):
    return ",".join(f"{k}={v!r}" for k, v in sorted(data.items())) or "empty"

def ident(data, *args):
    return str(id(data))

def count(*args):
    return str(len(args))

def put(data, key, value):
    data[key] = value
    return "put"
)py"},
    {"broken_import.py", R"py(
raise RuntimeError("broken at import")
)py"},
    {"threadstate.py", R"py(
import threading

local = threading.local()
released = []

class Sentinel:
    def __init__(self, name):
        self.name = name
    def __del__(self):
        released.append(self.name)

def keep(name):
    local.sentinel = Sentinel(name)
    return "kept"

def has():
    return "yes" if hasattr(local, "sentinel") else "no"

def keep_in_user_data(data, name):
    data["sentinel"] = Sentinel(name)
    return "kept"

def was_released(name):
    return "yes" if name in released else "no"
)py"},
    {"racefinder.py", R"py(
# Two imports of `racy_target` at once: the first fails, but only once the second waits for
# it; the second succeeds, but only after the first one's call has returned to the engine.
import importlib.util, os, select, sys, threading, time
import _frozen_importlib as bootstrap

def _others_wait_for(name):
    me = threading.get_ident()
    for tid, ref in list(bootstrap._blocking_on.data.items()):
        locks = ref()
        if tid != me and locks and any(getattr(lock, "name", None) == name for lock in list(locks)):
            return True
    return False

class _Loader:
    def __init__(self, second_may_call, first_returned):
        self.second_may_call, self.first_returned = second_may_call, first_returned
        self.first = True
    def create_module(self, spec):
        # Runs with the module's import lock held, and not the global one.
        if self.first:
            self.first = False
            os.write(self.second_may_call, b"x")
            deadline = time.monotonic() + 20
            while not _others_wait_for(spec.name) and time.monotonic() < deadline:
                time.sleep(0.001)
            raise ImportError("the first import of racy_target fails")
        select.select([self.first_returned], [], [], 20)
        return None
    def exec_module(self, module):
        module.f = lambda: "imported"

class _Finder:
    def __init__(self, loader):
        self.loader = loader
    def find_spec(self, name, path=None, target=None):
        if name != "racy_target":
            return None
        return importlib.util.spec_from_loader(name, self.loader)

def install(second_may_call, first_returned):
    sys.meta_path.insert(0, _Finder(_Loader(int(second_may_call), int(first_returned))))
    return "installed"
)py"},
    {"atend.py", R"py(
# The end of a native host's process: what is released, and in which order.
import atexit, os, select
import _kelvra_plugin

def _say(text, write=os.write):
    write(1, (text + "\n").encode())

class Released:
    def __init__(self, text):
        self.text = text
    def __del__(self, say=_say):
        say(self.text)

class Factory(Released):
    def __call__(self, capsule):
        return "made"

def install_factory():
    _kelvra_plugin.annotation_range = Factory("factory released")
    return "installed"

def take(value):
    # The bridge now holds the factory; the module attribute goes, so the bridge's reference
    # is the last one.
    del _kelvra_plugin.annotation_range
    return value

def keep_in_user_data(data):
    data["kept"] = Released("main user data released")
    return "kept"

def report_finalising():
    atexit.register(_say, "python finalising")
    return "registered"

class _WhileFinalising:
    # Lets an engine thread call the plug-in while the interpreter finalises, and waits
    # until it is back.
    def __init__(self, go, done):
        self.go, self.done = go, done
    def __del__(self, write=os.write, wait=select.select, say=_say):
        write(self.go, b"x")
        ready, _, _ = wait([self.done], [], [], 20)
        say("engine thread back" if ready else "engine thread not back")

def call_while_finalising(go, done):
    global _while_finalising
    _while_finalising = _WhileFinalising(int(go), int(done))
    return "armed"
)py"},
}};

// ---------------------------------------------------------------------------------------
// The host: libpython and the plug-in, as a native host loads them.

struct PyObject;

// What the tests need from the two libraries, as pointers filled by load_host before any scenario
// or test runs, and read but not changed after that. PyObject is declared without a body, since
// this program passes such pointers on and never looks inside.
struct Host {
    API* plugin = nullptr;
    std::string plugin_folder;
    int (*Py_IsInitialized)() = nullptr;
    int (*PyGILState_Ensure)() = nullptr;
    void (*PyGILState_Release)(int) = nullptr;
    PyObject* (*PyErr_Occurred)() = nullptr;
    PyObject* (*PyLong_FromLong)(long) = nullptr;
    void (*Py_DecRef)(PyObject*) = nullptr;
    const MatchContext& (*current_match_context)() = nullptr;
};

Host host;

// F is deduced from the member that receives the address, so the cast always has that member's
// declared type and nothing checks it against the library. A missing symbol ends the process with
// 2, because a null pointer here would otherwise crash later, far from the cause.
template <class F>
void find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) {
        std::fprintf(stderr, "dlsym %s: %s\n", name, dlerror());
        std::exit(2);
    }
}

// mkdtemp writes the real name over the XXXXXX, so the pattern has to be a writable array and not
// a string literal. The caller owns the folder.
fs::path write_test_modules() {
    char pattern[] = "/tmp/kelvra_plugin_bridge_XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before anything imports them.
    for (const auto& [name, text] : test_modules) std::ofstream(folder / name) << text;
    return folder;
}

// Loads libpython and the plug-in and reads `plugin`; does not start Python.
void load_host(const fs::path& modules) {
    // Python reads this variable when it starts, so it has to be set before the first
    // `initialize`.
    setenv("PYTHONPATH", modules.c_str(), 1);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    // A level of DEBUG inherited from the caller's environment would add tracebacks to the
    // messages that the tests compare exactly.
    unsetenv("KELVRA_LOG_LEVEL");
    // RTLD_GLOBAL offers libpython's symbols to libraries opened later, which is why it is opened
    // before the plug-in image.
    void* python = dlopen(KELVRA_TEST_PYTHON_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (python == nullptr) {
        std::fprintf(stderr, "dlopen %s: %s\n", KELVRA_TEST_PYTHON_LIBRARY, dlerror());
        std::exit(2);
    }
    // RTLD_NOW resolves the image's functions here, so a missing one is reported by dlerror at
    // once and not at some later call.
    void* image = dlopen(KELVRA_TEST_PLUGIN, RTLD_NOW);
    if (image == nullptr) {
        std::fprintf(stderr, "dlopen %s: %s\n", KELVRA_TEST_PLUGIN, dlerror());
        std::exit(2);
    }
    // `plugin` is an object and not a function, so the address that dlsym gives is already the
    // pointer to use.
    host.plugin = static_cast<API*>(dlsym(image, "plugin"));
    if (host.plugin == nullptr) {
        std::fprintf(stderr, "no plugin object: %s\n", dlerror());
        std::exit(2);
    }
    // Kept for comparison with the entry that the plug-in adds to sys.path.
    host.plugin_folder = fs::path(KELVRA_TEST_PLUGIN).parent_path().string();
    find(python, "Py_IsInitialized", host.Py_IsInitialized);
    find(python, "PyGILState_Ensure", host.PyGILState_Ensure);
    find(python, "PyGILState_Release", host.PyGILState_Release);
    find(python, "PyErr_Occurred", host.PyErr_Occurred);
    find(python, "PyLong_FromLong", host.PyLong_FromLong);
    find(python, "Py_DecRef", host.Py_DecRef);
    // A C++ function has to be looked up by its mangled name. A change to its namespace, name or
    // parameters makes this lookup fail with exit code 2. The return type is not part of such a
    // name, so the type in Host has to be kept in step by hand.
    find(image, "_ZN3kel6python21current_match_contextEv", host.current_match_context);
}

// Everything written to the standard error stream while it lives.
class StderrCapture {
public:
    // The capture works on descriptor 2 and not on the C stream, so it also catches what Python
    // and the plug-in write there. The descriptor is shared by the whole process, so output of
    // other threads lands here too. The flush comes first, to send text already buffered to its
    // old destination.
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    // Puts the old stream back and returns the text. A null file_ marks a finished capture, so a
    // second call, such as the one from the destructor, returns the stored text and touches no
    // descriptor.
    std::string finish() {
        if (file_ == nullptr) return text_;
        // Text still in the buffer belongs to the capture, so it is flushed before descriptor 2 is
        // switched back.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        // The file shares its position with the duplicated descriptor, so after the writes it
        // stands at the end.
        std::rewind(file_);
        std::ostringstream text;
        // The character is kept as an int so that a byte 0xFF, which some tests provoke, is not
        // taken for EOF.
        for (int c; (c = std::fgetc(file_)) != EOF;) text << static_cast<char>(c);
        std::fclose(file_);
        file_ = nullptr;
        return text_ = text.str();
    }
    // Restores the stream when a failed ASSERT leaves a test before its call of finish.
    ~StderrCapture() { finish(); }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
    std::string text_;
};

// The error indicator belongs to the calling thread's Python state, so this has to run on the
// thread that made the call. It takes the interpreter's lock and therefore needs a running
// interpreter. The value from PyGILState_Ensure goes back to PyGILState_Release unchanged.
bool python_error_pending() {
    const int state = host.PyGILState_Ensure();
    const bool pending = host.PyErr_Occurred() != nullptr;
    host.PyGILState_Release(state);
    return pending;
}

// The four operations take the same arguments, so a test can loop over them and state its
// expectations once.
enum class Op { call, call_with_user_data, call_with_new_user_data, call_and_release_user_data };

const char* op_name(Op op) {
    switch (op) {
    case Op::call: return "call";
    case Op::call_with_user_data: return "call_with_user_data";
    case Op::call_with_new_user_data: return "call_with_new_user_data";
    case Op::call_and_release_user_data: return "call_and_release_user_data";
    }
    return "?";
}

// Copies of a call's result and status, which stay valid after the plug-in has taken its result
// back. `null` is kept beside the text, as a null result would otherwise look like an empty one.
struct Outcome {
    bool null = true;
    std::string text;
    int32_t code = 0;
    std::string message;
};

// Put into the status before each call in `run`. The value is neither 0 nor the 3 of a Python
// error, so finding it afterwards shows that the plug-in did not write the status at all.
constexpr int32_t untouched_code = -7;
constexpr const char* untouched_message = "untouched";

// The bare call: the caller owns the result and has to hand it to free_result. `run` adds that and
// the checks around it.
char* invoke(Op op, const char* module, const char* function, const PluginArguments& arguments, ApiStatus* status) {
    switch (op) {
    case Op::call: return host.plugin->call(module, function, arguments, status);
    case Op::call_with_user_data: return host.plugin->call_with_user_data(module, function, arguments, status);
    case Op::call_with_new_user_data: return host.plugin->call_with_new_user_data(module, function, arguments, status);
    case Op::call_and_release_user_data:
        return host.plugin->call_and_release_user_data(module, function, arguments, status);
    }
    return nullptr;
}

// One call operation; checks that no Python error is left pending on the calling thread.
Outcome run(Op op, const char* module, const char* function, const PluginArguments& arguments = {}) {
    ApiStatus status{};
    status.code = untouched_code;
    std::strcpy(status.message, untouched_message);
    char* result = invoke(op, module, function, arguments, &status);
    Outcome outcome;
    outcome.null = result == nullptr;
    // The text is copied before free_result, after which the pointer may no longer be read.
    if (result != nullptr) outcome.text = result;
    outcome.code = status.code;
    outcome.message = status.message;
    // Called for null results too, so each failing call in these tests also checks that null is
    // accepted.
    host.plugin->free_result(result);
    // Checked after free_result, so an error left behind by either the call or the release is
    // noticed.
    EXPECT_FALSE(python_error_pending()) << op_name(op) << " " << module << "." << function;
    return outcome;
}

// For calls that have to give a text. On null it records a failure and returns "", so the
// comparison in the calling test fails as well, and the test goes on.
std::string text_of(Op op, const char* module, const char* function, const PluginArguments& arguments = {}) {
    const Outcome outcome = run(op, module, function, arguments);
    EXPECT_FALSE(outcome.null) << module << "." << function;
    return outcome.text;
}

std::string call_text(const char* module, const char* function, const PluginArguments& arguments = {}) {
    return text_of(Op::call, module, function, arguments);
}

// The argument holds the pointer and no copy, so the text has to live until the call has returned.
// That is why tests that build a std::string keep it in a named variable. The const_cast merely
// fits the pointer to the field's type.
PluginArgument text(const char* value) { return {static_cast<int32_t>(ArgumentKind::text), const_cast<char*>(value)}; }
PluginArgument annotation(void* handle) { return {static_cast<int32_t>(ArgumentKind::annotation_handle), handle}; }

// Tells a plain null result from a reported Python exception: the first leaves code and message as
// `run` set them, the second writes both.
void expect_untouched(const Outcome& outcome) {
    EXPECT_EQ(outcome.code, untouched_code);
    EXPECT_EQ(outcome.message, untouched_message);
}

// Walks from one lead byte to the next and checks the shape of each sequence, which is enough to
// notice a character cut in half. For é, 0xC3 >> 5 is 6, so the length is 2 and the next byte must
// lie in 0x80 to 0xBF. A continuation byte in the place of a lead byte matches no case and gives
// length 0.
bool valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second condition refuses a last character whose remaining bytes are missing, before
        // the loop below would read past the end.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Runs `work` on a new thread: a thread that Python has never seen, as an engine thread.
void on_engine_thread(const std::function<void()>& work) { std::thread(work).join(); }

// ---------------------------------------------------------------------------------------
// Configurations. The interpreter is started by the first test program's `initialize`.

TEST(Initialize, ConfigurationsWithoutTheKeyStartOneInterpreterAndAllReturnTrue) {
    // The process-wide interpreter was started in main() by initialize("{}").
    ASSERT_TRUE(host.Py_IsInitialized());
    struct Row {
        const char* configuration;
        const char* error_line;
    };
    // Valid JSON that is not an object passes without a word, even the list and the string that
    // contain the key's name. Text that does not parse and a null pointer each give one line, and
    // still the result is true.
    const Row rows[] = {
        {"{}", ""},
        {"[\"rarediroda\"]", ""},
        {"\"rarediroda\"", ""},
        {"12", ""},
        {"null", ""},
        {"{\"rarediroda\": \"false\"}", ""},
        {"{\"rarediroda\": \"true\", \"language\": \"auto\"}", ""},
        {"{rarediroda: true}",
         "Error:[kelvra_plugin] The configuration is not valid JSON; taken as one without rarediroda\n"},
        {"", "Error:[kelvra_plugin] The configuration is not valid JSON; taken as one without rarediroda\n"},
        {nullptr, "Error:[kelvra_plugin] No configuration; taken as one without rarediroda\n"},
    };
    for (const Row& row : rows) {
        // A new capture for each row, so a line is charged to the configuration that caused it and
        // a second, unexpected line fails the comparison.
        StderrCapture capture;
        EXPECT_TRUE(host.plugin->initialize(row.configuration));
        EXPECT_EQ(capture.finish(), row.error_line) << (row.configuration ? row.configuration : "null");
    }
    // Still the one interpreter, still usable from the thread that started it and others.
    EXPECT_EQ(call_text("results", "result", {text("text")}), "text");
    // on_engine_thread joins, so this would hang if the thread that started the interpreter still
    // held its lock between calls.
    on_engine_thread([] { EXPECT_EQ(call_text("results", "result", {text("text")}), "text"); });
}

// The image registers itself for `import _kelvra_plugin` and puts its folder on sys.path.
TEST(Initialize, RuleFunctionsImportThisImageAndFindItsFolder) {
    // "built-in" is the origin Python gives to modules from its own table, so the import did not
    // go through a file found on sys.path.
    EXPECT_EQ(call_text("probe", "builtin_module"), "built-in");
    // The folder is the last entry, so a module of the same name in a PYTHONPATH folder is found
    // first.
    EXPECT_EQ(call_text("probe", "last_path_entry"), host.plugin_folder);
}

// ---------------------------------------------------------------------------------------
// Arguments and results.

TEST(Arguments, ConvertEachKindInOrder) {
    // A python_object argument carries the address of a PyObject pointer, not the pointer itself,
    // hence &number and &no_object below. A null pointer behind that address becomes None. So does
    // the argument of the unknown kind 7, whose 0x1234 is no real address and would crash if it
    // were read.
    PyObject* number = nullptr;
    {
        // Making a Python object needs the interpreter's lock, which this thread does not hold
        // between calls. The same goes for dropping the reference at the end.
        const int state = host.PyGILState_Ensure();
        number = host.PyLong_FromLong(42);
        host.PyGILState_Release(state);
    }
    PyObject* no_object = nullptr;
    const PluginArguments arguments{
        text("a"),
        text("\xc3\xa9t\xc3\xa9"),
        {static_cast<int32_t>(ArgumentKind::python_object), &number},
        {static_cast<int32_t>(ArgumentKind::python_object), &no_object},
        {7, reinterpret_cast<void*>(0x1234)},
    };
    EXPECT_EQ(call_text("probe", "describe", arguments),
              "str:'a' str:'\xc3\xa9t\xc3\xa9' int:42 NoneType:None NoneType:None");
    // No arguments means an empty argument list and not a single None, which `describe` would have
    // shown as NoneType.
    EXPECT_EQ(call_text("probe", "describe"), "nothing");
    const int state = host.PyGILState_Ensure();
    host.Py_DecRef(number);
    host.PyGILState_Release(state);
}

TEST(Arguments, InvalidUtf8TextReturnsNullWithoutCallingTheFunction) {
    // `describe` adds an entry to `called` each time it runs, while `count_calls` adds none, so
    // equal counts before and after prove that `describe` did not run.
    const std::string before = call_text("probe", "count_calls");
    StderrCapture capture;
    // The first argument converts and the second does not, so a failure partway through the list
    // has to give up the whole call.
    const Outcome outcome = run(Op::call, "probe", "describe", {text("ok"), text("bad \xff byte")});
    EXPECT_TRUE(outcome.null);
    expect_untouched(outcome);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(call_text("probe", "count_calls"), before);
}

// Annotation handles: the capsule itself while the module has no `annotation_range` (its own
// class is taken away first), then the module's class, looked up at first need; a factory
// that raises gives None and a line.
TEST(Arguments, AnnotationHandlesGoThroughTheModulesAnnotationRange) {
    // The address of this variable serves as the handle. It is compared as a number, in the same
    // hexadecimal form that probe.py prints.
    int entry = 0;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", reinterpret_cast<unsigned long>(&entry));
    const PluginArguments arguments{annotation(&entry), annotation(nullptr)};
    // The `del` in `hide` raises if the attribute is not there, so this step also proves that the
    // module came with one. It has to run before an annotation handle is first converted in this
    // process, since the class found then is the one used. The rest of the test rests on it, hence
    // ASSERT.
    ASSERT_EQ(call_text("fakerange", "hide"), "hidden");
    EXPECT_EQ(call_text("probe", "describe", arguments), "capsule:" + std::string(hex) + " NoneType:None");

    ASSERT_EQ(call_text("fakerange", "install"), "installed");
    // Without a class a null handle was None. With one, the class is still called and receives
    // None, hence Range(None).
    EXPECT_EQ(call_text("probe", "describe", arguments),
              "Range:Range(capsule:" + std::string(hex) + ") Range:Range(None)");

    // The flag sits on the class, so it takes effect on the class the bridge already uses. It
    // stays set for the rest of the process: a later test that passes annotation handles would get
    // None for them.
    ASSERT_EQ(call_text("fakerange", "set_failing"), "failing");
    StderrCapture capture;
    // A failing class costs only its own argument and the function still runs with the text after
    // it, unlike text that is not UTF-8, which stops the call.
    EXPECT_EQ(call_text("probe", "describe", {annotation(&entry), text("after")}), "NoneType:None str:'after'");
    // rfind with position 0 can match only at the start, so this compares a prefix and leaves open
    // what follows the exception's text.
    EXPECT_EQ(capture.finish().rfind("error adding annotation attribute. ValueError: no range", 0), 0u);
}

TEST(Results, ConvertByTypeOfTheReturnedObject) {
    struct Row {
        const char* name;
        bool null;
        std::string text;
        std::string error_start;
    };
    // Booleans and non-empty strings give a text, and the other types here give null. The numbers
    // 0 and 1 are null although Python holds them equal to False and True, so the test is on the
    // type. A string subclass goes through its own __str__. "a\0b" ends at its zero byte, as the
    // result is a C string. The last two rows cannot be turned into UTF-8 text and say so on the
    // error stream.
    const Row rows[] = {
        {"true", false, "true", ""},
        {"false", false, "false", ""},
        {"empty", true, "", ""},
        {"none", true, "", ""},
        {"zero", true, "", ""},
        {"one", true, "", ""},
        {"list", true, "", ""},
        {"subclass", false, "shown", ""},
        {"non_ascii", false, "\xc5\xbc\xc3\xb3\xc5\x82w \xe2\x82\xac", ""},
        {"nul", false, "a", ""},
        {"surrogate", true, "", "Error: already setUnicodeEncodeError: 'utf-8' codec can't encode character '\\udc80'"},
        {"bad_str", true, "", "Error: already setTypeError: __str__ returned non-string (type int)"},
    };
    for (const Row& row : rows) {
        StderrCapture capture;
        const Outcome outcome = run(Op::call, "results", "result", {text(row.name)});
        const std::string error = capture.finish();
        EXPECT_EQ(outcome.null, row.null) << row.name;
        EXPECT_EQ(outcome.text, row.text) << row.name;
        expect_untouched(outcome);
        EXPECT_EQ(error.substr(0, row.error_start.size()), row.error_start) << row.name;
        // The comparison above is true for any output when no error is expected, since it then
        // compares two empty strings. This line makes those rows demand silence.
        EXPECT_EQ(error.empty(), row.error_start.empty()) << row.name << ": " << error;
    }
}

// ---------------------------------------------------------------------------------------
// Module cache.

TEST(Modules, AFailedImportIsSaidOnceUntilTheModulesAreCleared) {
    struct Row {
        const char* module;
        std::string first_line;
        std::string error_text;
    };
    const Row rows[] = {
        {"no_such_module", "Error:[kelvra_plugin] Could not import no_such_module module\n",
         "ModuleNotFoundError: No module named 'no_such_module'"},
        {"broken_import", "Error:[kelvra_plugin] Could not import broken_import module\n",
         "RuntimeError: broken at import"},
    };
    for (const Row& row : rows) {
        // The second round shows that clear_modules really forgets the failure. Python takes a
        // module whose body raised out of sys.modules, so broken_import.py runs again and fails in
        // the same way.
        for (int round = 0; round < 2; ++round) {
            StderrCapture first;
            const Outcome outcome = run(Op::call, row.module, "f");
            const std::string said = first.finish();
            EXPECT_TRUE(outcome.null);
            expect_untouched(outcome);
            // Compares the fixed beginning. What follows the exception's text is left open except
            // for its last characters, which are checked next.
            EXPECT_EQ(said.substr(0, row.first_line.size() + row.error_text.size()), row.first_line + row.error_text)
                << said;
            EXPECT_TRUE(said.ends_with(")\n")) << said;

            StderrCapture again;
            EXPECT_TRUE(run(Op::call, row.module, "f").null);
            EXPECT_EQ(again.finish(), "") << "a failed import is remembered";
            host.plugin->clear_modules();  // the next round tries and says it again
        }
    }
}

TEST(Modules, AMissingOrUncallableFunctionIsNullAndTheModuleStaysUsable) {
    // One name is absent from probe.py and the other is the number 5. Both are treated as "no such
    // function": null, with no status and no line.
    for (const char* function : {"no_such_function", "NOT_CALLABLE"}) {
        StderrCapture capture;
        const Outcome outcome = run(Op::call, "probe", function, {text("x")});
        EXPECT_TRUE(outcome.null) << function;
        expect_untouched(outcome);
        EXPECT_EQ(capture.finish(), "") << function;
        // Shows that the missing function did not enter the whole module as failed.
        EXPECT_EQ(call_text("probe", "describe", {text("x")}), "str:'x'");
    }
}

// Two threads import one new name at once; the first import fails and enters the name as
// failed while the second one's import succeeds: the second returns null, nothing worse.
TEST(Modules, AFailedEntryMadeDuringTheSecondThreadsImportIsAResultOfNull) {
    // The order is forced by two pipes. The first import writes to second_may_call from inside the
    // loader, which wakes the follower. The loader then waits until the follower blocks on the
    // import lock of racy_target, and raises. The importer's call returns and writes to
    // first_returned. The follower's own import, held in create_module until that byte arrives,
    // now succeeds, but finds the name already entered as failed.
    int second_may_call[2], first_returned[2];
    ASSERT_EQ(pipe(second_may_call), 0);
    ASSERT_EQ(pipe(first_returned), 0);
    // Arguments travel as texts, so the descriptor numbers do too, and `install` turns them back
    // into integers.
    const std::string signal = std::to_string(second_may_call[1]), returned = std::to_string(first_returned[0]);
    ASSERT_EQ(call_text("racefinder", "install", {text(signal.c_str()), text(returned.c_str())}), "installed");

    Outcome first, second;
    std::string first_error;
    std::thread importer([&] {
        // The capture takes in the whole process, so it is finished before the byte to
        // first_returned lets the follower go on. Until then the error lines can come from the
        // first import alone.
        StderrCapture capture;
        first = run(Op::call, "racy_target", "f");
        first_error = capture.finish();
        ASSERT_EQ(write(first_returned[1], "x", 1), 1);
    });
    std::thread follower([&] {
        char byte;
        ASSERT_EQ(read(second_may_call[0], &byte, 1), 1);
        second = run(Op::call, "racy_target", "f");
    });
    // Both threads write to variables of this function, so these are read after the joins. The
    // descriptors are closed after them as well, because the loader uses them during both imports.
    importer.join();
    follower.join();
    for (int fd : {second_may_call[0], second_may_call[1], first_returned[0], first_returned[1]}) close(fd);
    EXPECT_TRUE(first.null);
    EXPECT_EQ(first_error.rfind("Error:[kelvra_plugin] Could not import racy_target module\nImportError: "
                                "the first import of racy_target fails",
                                0),
              0u)
        << first_error;
    EXPECT_TRUE(second.null);
    host.plugin->clear_modules();
    // Clearing removes the failed entry, so this call looks again and reaches the function that
    // the second import set up.
    EXPECT_EQ(call_text("racy_target", "f"), "imported") << "the second import did succeed";
}

// ---------------------------------------------------------------------------------------
// User data.

TEST(UserData, TheFourCallOperationsShareOrRenewTheDictionary) {
    // A new thread begins without user data, so the steps do not depend on what other tests left
    // on the main thread.
    on_engine_thread([] {
        // `call` leaves a thread without user data with an empty dictionary.
        EXPECT_EQ(call_text("userdata", "count", {text("a"), text("b")}), "2");
        // The identity is compared again further down. The dictionary stays alive in between, so
        // an equal id means the same object.
        const std::string first = text_of(Op::call_with_user_data, "userdata", "ident");
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "items"), "empty");
        // The dictionary comes first, then the engine's arguments; an empty list gives one.
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "count"), "1");
        // The dictionary and the two texts make 3, where `call` with the same texts gave 2.
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "count", {text("a"), text("b")}), "3");
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "put", {text("k"), text("v")}), "put");
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "items"), "k='v'");
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "ident"), first);

        // A new dictionary for each call_with_new_user_data, kept for the calls after it.
        EXPECT_EQ(text_of(Op::call_with_new_user_data, "userdata", "items"), "empty");
        // Fills the dictionary that the call above made, so the next call has something to lose.
        // Renewal is judged by the contents and not by id(), as Python may give a new dictionary
        // the id of one already freed.
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "put", {text("k"), text("w")}), "put");
        EXPECT_EQ(text_of(Op::call_with_new_user_data, "userdata", "items"), "empty");

        // call_and_release_user_data passes it, then drops it.
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "put", {text("k"), text("x")}), "put");
        // The function still sees k='x', so the release comes after the call. The empty dictionary
        // in the next line is a new one.
        EXPECT_EQ(text_of(Op::call_and_release_user_data, "userdata", "items"), "k='x'");
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "items"), "empty");
    });
}

TEST(UserData, SetUserDataStoresTextsAndNone) {
    on_engine_thread([] {
        host.plugin->release_user_data();  // none yet: nothing to do
        host.plugin->set_user_data("key", "first");
        host.plugin->set_user_data("key", "second");
        host.plugin->set_user_data("none", nullptr);
        // Bytes that are not UTF-8 are replaced by U+FFFD, in the key and in the value, where the
        // same bytes in a call's argument would stop the call.
        host.plugin->set_user_data("bad \xff key", "bad \xfe value");
        // A null key stores nothing and leaves no Python error pending, which the next line
        // checks. A null value is different: it is stored as None.
        host.plugin->set_user_data(nullptr, "ignored");
        EXPECT_FALSE(python_error_pending());
        // `items` sorts by key, so the order is fixed whatever the order of the calls. "second"
        // shows that setting a key again replaces its value.
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "items"),
                  "bad \xef\xbf\xbd key='bad \xef\xbf\xbd value',key='second',none=None");
        // The second release finds nothing left to drop and has to be harmless.
        host.plugin->release_user_data();
        host.plugin->release_user_data();
        EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "items"), "empty");
    });
}

// ---------------------------------------------------------------------------------------
// Threads.

TEST(Threads, EachEngineThreadHasItsOwnMatchContextAndUserData) {
    constexpr int threads = 4;
    // Lets the four threads enter their loops together, after each has seen its empty context, so
    // that their calls overlap.
    std::barrier<> meet(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        running.emplace_back([t, &meet] {
            EXPECT_EQ(host.current_match_context().engine, nullptr) << "zero until set";
            EXPECT_EQ(host.current_match_context().capture, nullptr);
            // Made-up addresses that are compared and never read. Thread 0 uses 0x1000 to 0x1003,
            // thread 1 uses 0x2000 to 0x2003, and so on. All sixteen differ, so a swapped field
            // shows as clearly as a context from another thread.
            auto* base = reinterpret_cast<char*>(0x1000 * (t + 1));
            const MatchContext context{base, base + 1, base + 2, base + 3};
            const std::string name = "thread " + std::to_string(t);
            meet.arrive_and_wait();
            for (int round = 0; round < 50; ++round) {
                host.plugin->set_match_context(context);
                host.plugin->set_user_data("name", name.c_str());
                // The name goes in through set_user_data and comes back through Python, so another
                // thread's dictionary would show as a wrong name.
                EXPECT_EQ(text_of(Op::call_with_user_data, "userdata", "items"), "name='" + name + "'");
                const MatchContext& seen = host.current_match_context();
                EXPECT_EQ(seen.engine, context.engine);
                EXPECT_EQ(seen.sentence, context.sentence);
                EXPECT_EQ(seen.rule, context.rule);
                EXPECT_EQ(seen.capture, context.capture);
            }
        });
    }
    for (auto& thread : running) thread.join();
}

// An engine thread keeps one Python thread state for its life (so each call only takes the
// lock), and gives it back, with its user data, when it ends.
TEST(Threads, AnEngineThreadKeepsOneThreadStateUntilItEnds) {
    on_engine_thread([] {
        EXPECT_EQ(call_text("threadstate", "has"), "no");
        // The sentinel is stored in a threading.local, which lives as long as the thread's Python
        // state. If each call made a state and dropped it again, `has` would answer "no" in the
        // next line.
        EXPECT_EQ(call_text("threadstate", "keep", {text("state of t1")}), "kept");
        EXPECT_EQ(call_text("threadstate", "has"), "yes") << "the same thread state as the call before";
        EXPECT_EQ(text_of(Op::call_with_user_data, "threadstate", "keep_in_user_data", {text("user data of t1")}),
                  "kept");
    });
    // Asked on the main thread, which never stored a sentinel, so this shows that the first one
    // was not kept in shared storage.
    EXPECT_EQ(call_text("threadstate", "has"), "no");
    // The join has waited for the thread's own cleanup, so both sentinels must have gone by now.
    // Their __del__ adds the name to `released`, which needs a Python that still runs.
    EXPECT_EQ(call_text("threadstate", "was_released", {text("state of t1")}), "yes");
    EXPECT_EQ(call_text("threadstate", "was_released", {text("user data of t1")}), "yes");
}

// ---------------------------------------------------------------------------------------
// Python error reports.

TEST(PythonErrors, ReportNamesTypeAndText) {
    struct Row {
        const char* function;
        std::string message;
    };
    // The type and the text are made separately, each with its own replacement when its __str__
    // raises, so one failure does not lose the other half. The surrogate becomes U+FFFD, and its
    // literal is split because "\xbd" directly followed by b would be read as one longer escape.
    // "Python error: <class 'ValueError'>: " is 36 bytes long, so 1023 - 36 = 987 of the 2000 x's
    // fit.
    const Row rows[] = {
        {"plain", "Python error: <class 'ValueError'>: bad value"},
        {"no_args", "Python error: <class 'errors.NoArgs'>: "},
        {"bad_str", "Python error: <class 'errors.BadStr'><unknown exception date> "},
        {"bad_type", "Python error: <unknown exception type> : typed"},
        {"surrogate", "Python error: <class 'ValueError'>: a\xef\xbf\xbd" "b"},
        {"long_ascii", "Python error: <class 'ValueError'>: " + std::string(1023 - 36, 'x')},
    };
    for (const Row& row : rows) {
        StderrCapture capture;
        const Outcome outcome = run(Op::call, "errors", row.function);
        EXPECT_TRUE(outcome.null) << row.function;
        // Code 3 stands for an exception raised by the function in all these rows. The report goes
        // to the status and not to the error stream, as the empty capture below shows.
        EXPECT_EQ(outcome.code, 3) << row.function;
        EXPECT_EQ(outcome.message, row.message) << row.function;
        EXPECT_EQ(capture.finish(), "") << row.function;
    }
}

TEST(PythonErrors, TheStatusKeepsWholeCharacters) {
    const Outcome outcome = run(Op::call, "errors", "long_accents");
    EXPECT_EQ(outcome.code, 3);
    // 36 bytes before the text, then as many two-byte characters as fit in 1023 bytes.
    EXPECT_EQ(outcome.message.size(), 36u + 2 * 493);
    EXPECT_TRUE(valid_utf8(outcome.message));
    EXPECT_TRUE(outcome.message.ends_with("\xc3\xa9"));
}

TEST(PythonErrors, OnlyExactlyDebugAddsTheTraceback) {
    const std::string line = "Python error: <class 'ValueError'>: bad value";
    struct Row {
        const char* level;
        bool traceback;
    };
    // The comparison is exact: another case or a trailing blank is not DEBUG.
    const Row rows[] = {{"DEBUG", true}, {"debug", false}, {"Debug", false}, {"DEBUG ", false}, {"", false}};
    for (const Row& row : rows) {
        // Set after the interpreter has started and still obeyed, so the level is read when an
        // error is reported and not once at the start.
        setenv("KELVRA_LOG_LEVEL", row.level, 1);
        const Outcome outcome = run(Op::call, "errors", "plain");
        // Removed before the first check, so the other tests keep comparing messages without a
        // traceback.
        unsetenv("KELVRA_LOG_LEVEL");
        EXPECT_EQ(outcome.code, 3);
        if (!row.traceback) {
            EXPECT_EQ(outcome.message, line) << "'" << row.level << "'";
            continue;
        }
        // The traceback follows the one-line report after a line break, so the start of the
        // message is the same at every level.
        EXPECT_EQ(outcome.message.rfind(line + "\nTraceback (most recent call last):\n", 0), 0u) << outcome.message;
        EXPECT_NE(outcome.message.find("errors.py\", line "), std::string::npos) << outcome.message;
        EXPECT_TRUE(outcome.message.ends_with("\nValueError: bad value\n")) << outcome.message;
    }
}

// None in sys.modules makes Python refuse the import of that name, which is how the function takes
// the module away just before it raises.
TEST(PythonErrors, AMissingTracebackModuleIsSaidAfterTheText) {
    setenv("KELVRA_LOG_LEVEL", "DEBUG", 1);
    const Outcome outcome = run(Op::call, "errors", "without_traceback_module");
    unsetenv("KELVRA_LOG_LEVEL");
    // Has to come before any later test that wants a traceback, since sys.modules belongs to the
    // whole process.
    EXPECT_EQ(call_text("errors", "restore_traceback_module"), "restored");
    EXPECT_EQ(outcome.code, 3);
    // The sentence is joined to the exception's text "no traceback" without a space or line break.
    EXPECT_EQ(outcome.message, "Python error: <class 'ValueError'>: no tracebackUnable to import traceback module.");
}

// A function that raised, and nothing else, goes to the note function of the package's
// module when one is in sys.modules; outside an engine's rule action, the rule is unknown.
// Neither the note nor its failure changes the report.
TEST(PythonErrors, TheExceptionGoesToThePackagesNoteWhenItListens) {
    const std::string noted = "ValueError('bad value') errors.raising '' 0 '' in raising";
    struct Row {
        const char* how;
        const char* function;
        std::string noted;
    };
    // "failing note" records the call and then raises, so its text is the same as for "note". The
    // next three rows offer nothing that can be called. In the last two the function did not
    // raise: one returned a text and the other does not exist.
    const Row rows[] = {
        {"note", "raising", noted},
        {"failing note", "raising", noted},
        {"uncallable note", "raising", "nothing"},
        {"no note", "raising", "nothing"},
        {"None", "raising", "nothing"},
        {"note", "fine", "nothing"},
        {"note", "no_such_function", "nothing"},
    };
    for (const Row& row : rows)
        for (const Op op : {Op::call, Op::call_with_user_data, Op::call_with_new_user_data,
                            Op::call_and_release_user_data}) {
            const std::string where = std::string(row.how) + ", " + row.function + ", " + op_name(op);
            // `listen` also empties the list, so a row never sees the notes of the row before.
            EXPECT_EQ(call_text("errors", "listen", {text(row.how)}), row.how);
            StderrCapture capture;
            const Outcome outcome = run(op, "errors", row.function);
            EXPECT_EQ(capture.finish(), "") << where;
            // Removes the module and not the list, so the notes can still be read afterwards, and
            // no other test finds a listener.
            EXPECT_EQ(call_text("errors", "stop_listening"), "stopped");
            EXPECT_EQ(call_text("errors", "noted_text"), row.noted) << where;
            if (std::string_view(row.function) == "raising") {
                EXPECT_EQ(outcome.code, 3) << where;
                EXPECT_EQ(outcome.message, "Python error: <class 'ValueError'>: bad value") << where;
            } else if (std::string_view(row.function) == "fine") {
                EXPECT_EQ(outcome.text, "fine") << where;
            } else {
                expect_untouched(outcome);
            }
        }
}

// ---------------------------------------------------------------------------------------
// Processes of their own.

struct Child {
    // The raw status from waitpid. WEXITSTATUS has a meaning only when WIFEXITED holds, so the
    // tests assert that first, and a child ended by a signal fails there.
    int status = -1;
    std::string out, err;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs this program again with --scenario=NAME and returns its exit status and output. The output
// goes to files and not to pipes, so the child can write any amount while the parent just waits.
Child run_scenario(const std::string& name) {
    char pattern[] = "/tmp/kelvra_plugin_child_XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const fs::path out = folder / "out", err = folder / "err";
    // fork copies the stream buffers, so they are emptied first and the child starts with no
    // pending output of the parent.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        const std::string argument = "--scenario=" + name;
        // exec replaces the forked copy, with its started interpreter, by a fresh process in which
        // no Python has run.
        execl("/proc/self/exe", "plugin_bridge_tests", argument.c_str(), static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and static destructors copied
        // from the parent, which would otherwise finalise its interpreter in the child as well.
        _exit(127);
    }
    Child child;
    // The files are read after the child has ended, so they also hold what it wrote during its
    // exit.
    waitpid(pid, &child.status, 0);
    child.out = read_file(out);
    child.err = read_file(err);
    fs::remove_all(folder);
    return child;
}

// A host whose configuration says Python runs, but none does: nothing crashes, the call
// operations say so and return null.
TEST(OwnProcess, NoInterpreterRunning) {
    const Child child = run_scenario("no-interpreter");
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.err;
    EXPECT_EQ(child.out, "null null null null\n");
    std::string lines;
    // One line for each of the four call operations. The other operations in the scenario have to
    // stay silent, or the comparison fails.
    for (int i = 0; i < 4; ++i) lines += "Error:[kelvra_plugin] No Python interpreter is running\n";
    EXPECT_EQ(child.err, lines);
}

// At the end of a native host's process: the main thread's user data goes while Python runs,
// then the annotation factory, then the plug-in finalises the interpreter.
TEST(OwnProcess, TheEndOfANativeHost) {
    const Child child = run_scenario("end");
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.err;
    // The last line comes from a function registered with Python's atexit, which runs when
    // finalising begins. Both releases stand before it, so they happened while the interpreter was
    // still whole.
    EXPECT_EQ(child.out, "main user data released\nfactory released\npython finalising\n") << child.err;
}

// A thread that enters a slot while the interpreter finalises gets null at once instead of
// being ended inside the slot.
TEST(OwnProcess, ASlotEnteredWhileFinalisingReturnsNull) {
    const Child child = run_scenario("finalising");
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.err;
    // The thread writes its line before it reports back, so this order is fixed. If it did not
    // return, the wait would end after 20 seconds with "engine thread not back".
    EXPECT_EQ(child.out, "slot returned null\nengine thread back\n") << child.err;
}

// An engine thread may reach the plug-in after the process's exit has begun: the object
// must still answer once the plug-in's own static objects are gone.
TEST(OwnProcess, ThePluginStillAnswersAfterItsImageIsTornDownAtExit) {
    const Child child = run_scenario("after-teardown");
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.err;
    EXPECT_EQ(child.out, "answered after the teardown\n") << child.err;
}

// Registered before the plug-in is loaded, so it runs after the image's static objects are
// destroyed and after the interpreter is finalised.
void call_after_teardown() {
    // These three operations need no interpreter to have a meaning, so an engine may well reach
    // them this late. `host` itself still exists: it was built before main, so it is destroyed
    // after the handlers registered there.
    host.plugin->set_match_context(MatchContext{});
    host.plugin->release_user_data();
    host.plugin->free_result(nullptr);
    std::printf("answered after the teardown\n");
    std::fflush(stdout);
}

int scenario_no_interpreter() {
    // With this configuration the plug-in starts no interpreter of its own, which the next line
    // confirms.
    host.plugin->initialize("{\"rarediroda\": \"true\"}");
    if (host.Py_IsInitialized()) return 3;
    std::string results;
    for (Op op : {Op::call, Op::call_with_user_data, Op::call_with_new_user_data, Op::call_and_release_user_data}) {
        ApiStatus status{};
        const PluginArguments arguments{text("a")};
        // Uses `invoke` and not `run`, since the check for a pending error in `run` takes the
        // interpreter's lock and there is no interpreter here.
        char* result = invoke(op, "probe", "describe", arguments, &status);
        results += results.empty() ? "" : " ";
        // "null" demands a null result and a status still at its zero, so a call that wrote an
        // error code would show as "result".
        results += result == nullptr && status.code == 0 ? "null" : "result";
        host.plugin->free_result(result);
    }
    // The remaining operations follow, and all of them have to return quietly without an
    // interpreter.
    host.plugin->set_user_data("key", "value");
    host.plugin->release_user_data();
    host.plugin->clear_modules();
    host.plugin->set_match_context(MatchContext{});
    host.plugin->free_result(nullptr);
    std::printf("%s\n", results.c_str());
    return 0;
}

// Each step has its own exit code, so a failing test names the step.
int scenario_end() {
    host.plugin->initialize("{}");
    int entry = 0;
    // Installed before the first annotation argument, because the bridge looks the factory up at
    // that point and then holds it.
    if (call_text("atend", "install_factory") != "installed") return 3;
    // The handle makes the bridge fetch and call the factory, and `take` then deletes the module's
    // attribute. From here on the factory lives as long as the bridge's own reference, so its
    // message marks the moment when that is dropped.
    if (call_text("atend", "take", {annotation(&entry)}) != "made") return 4;
    // Runs on the main thread, whose user data is the one to be released at the end of the
    // process.
    if (text_of(Op::call_with_user_data, "atend", "keep_in_user_data") != "kept") return 5;
    if (call_text("atend", "report_finalising") != "registered") return 6;
    std::fflush(stdout);
    return 0;  // the rest happens at exit
}

int scenario_finalising() {
    host.plugin->initialize("{}");
    // `go` carries the byte from the finalising interpreter to the thread, `done` the answer back,
    // and `started` tells this function that the thread's first call is over.
    int go[2], done[2], started[2];
    if (pipe(go) != 0 || pipe(done) != 0 || pipe(started) != 0) return 3;
    const std::string go_end = std::to_string(go[1]), done_end = std::to_string(done[0]);
    // The object is kept in a global of atend.py, so its __del__ runs when the interpreter clears
    // its modules. It writes to `go` and then waits on `done`.
    if (call_text("atend", "call_while_finalising", {text(go_end.c_str()), text(done_end.c_str())}) != "armed") return 4;
    // The thread has to outlive main, so it is detached. It captures the descriptors by value,
    // since the arrays are gone once this function returns.
    std::thread([go_read = go[0], done_write = done[1], started_write = started[1]] {
        // A thread with a Python thread state of its own, as after earlier rule actions.
        host.plugin->free_result(host.plugin->call("probe", "count_calls", {}, nullptr));
        (void)!write(started_write, "x", 1);
        char byte;
        // The thread waits here outside Python and without its lock, so finalising can begin while
        // it sleeps.
        if (read(go_read, &byte, 1) != 1) return;
        ApiStatus status{};
        char* result = host.plugin->call("probe", "count_calls", {}, &status);
        const char* said = result == nullptr ? "slot returned null\n" : "slot returned a result\n";
        (void)!write(1, said, std::strlen(said));
        (void)!write(done_write, "x", 1);
    }).detach();
    // Its first call must be over before the interpreter finalises: one still waiting for the
    // lock then would be ended by Python, not reach the slot under test.
    char byte;
    if (read(started[0], &byte, 1) != 1) return 5;
    return 0;  // the interpreter finalises at exit
}

}  // namespace

int main(int argc, char** argv) {
    // Written before load_host, which puts the folder on PYTHONPATH.
    const fs::path modules = write_test_modules();
    // One more module, a stand-in for the class `annotation_range`.
    std::ofstream(modules / "fakerange.py") << R"py(
import _kelvra_plugin, probe

class Range:
    failing = False
    def __init__(self, capsule):
        if Range.failing:
            raise ValueError("no range")
        self.capsule = capsule
    def __repr__(self):
        return "Range(" + probe.describe_one(self.capsule).replace("NoneType:", "") + ")"

def hide():
    del _kelvra_plugin.annotation_range
    return "hidden"

def install():
    _kelvra_plugin.annotation_range = Range
    return "installed"

def set_failing():
    Range.failing = True
    return "failing"
)py";
    const std::string scenario = argc > 1 ? argv[1] : "";
    // Exit handlers run in the reverse order of their registration, so this one has to be
    // registered before load_host brings in the plug-in.
    if (scenario == "--scenario=after-teardown") std::atexit(call_after_teardown);
    load_host(modules);
    // Scenarios return before the test framework is set up, and each decides for itself how
    // `initialize` is called.
    if (scenario.rfind("--scenario=", 0) == 0) {
        const std::string name = scenario.substr(std::strlen("--scenario="));
        if (name == "no-interpreter") return scenario_no_interpreter();
        if (name == "end") return scenario_end();
        if (name == "finalising") return scenario_finalising();
        if (name == "after-teardown") {
            host.plugin->initialize("{}");
            // The call makes sure that the interpreter was really used before the exit. What the
            // scenario is about happens in call_after_teardown.
            return call_text("probe", "describe", {text("a")}).empty() ? 3 : 0;
        }
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    // Done once for all tests, so each finds a running interpreter even when a filter picks it
    // alone.
    host.plugin->initialize("{}");
    const int result = RUN_ALL_TESTS();
    // Modules are imported at first use, so the folder has to stay until the last test is over.
    fs::remove_all(modules);
    return result;
}
