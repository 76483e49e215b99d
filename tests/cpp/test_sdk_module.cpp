// The native side of `_kelvra_sdk` in an interpreter owned by this test: the default
// engine and its release through `_cleanup`, and how C++ failures reach Python.
#include <pybind11/embed.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "engine_fixture.h"
#include "sdk/client/handle.h"
#include "sdk/client/services.h"
#include "sdk/python/exceptions.h"
#include "sdk/python/globals.h"

namespace py = pybind11;
using namespace dax::pykelvra;

// Runs the native module inside an embedded interpreter and checks it from C++. The engine tests
// share one process-wide default engine, so each of them releases what it built before it ends,
// and handle counts show who still holds a reference. The exception and logging tests cross the
// Python boundary and come back, reading the result as Python objects. `main` registers the
// module's init function before starting the interpreter, which then serves all the tests.
extern "C" PyObject* PyInit__kelvra_sdk();

namespace {

using DefaultEngineTest = EngineTest;

TEST_F(DefaultEngineTest, IsBuiltOnceFromTheDefaultOptionsAndShared) {
    void* handle = default_engine()->handle;
    EXPECT_EQ(default_engine()->handle, handle);
    EXPECT_EQ(default_engine()->options(),
              (kelvra::common::Options{{"language", "auto"}, {"rarediroda", "true"}}));
    EXPECT_EQ(counts_of(handle), (HandleCounts{1, 0, 0}));
    release_default_engine();
    EXPECT_FALSE(is_live(handle));
}

TEST_F(DefaultEngineTest, AFailedBuildLeavesTheSlotEmptyForTheNextTry) {
    // The failure is spent on the first build: the throw below must leave nothing cached, so the
    // following call can build a live engine.
    kelvra_test_fail_next("dax_api_get_engine", 2, "engine unavailable");
    EXPECT_THROW(default_engine(), std::runtime_error);
    void* handle = default_engine()->handle;
    EXPECT_TRUE(is_live(handle));
    release_default_engine();
}

// Deleting `_cleanup` releases the default engine; copies taken before keep it alive.
TEST_F(DefaultEngineTest, CleanupCapsuleReleasesIt) {
    auto module = py::module_::import("_kelvra_sdk");
    ASSERT_TRUE(py::hasattr(module, "_cleanup"));
    void* first = default_engine()->handle;
    // Copies the Engine object itself, not the shared pointer, so the copy holds its own reference
    // to the handle and outlives the slot.
    auto kept = std::make_shared<kelvra::engine::Engine>(*default_engine());
    // Dropping the module's reference to the capsule triggers the release. This works once per
    // interpreter, because later imports return the same cached module, now without `_cleanup`.
    py::delattr(module, "_cleanup");
    EXPECT_EQ(counts_of(first), (HandleCounts{1, 1, 1})) << "the slot's reference went";
    EXPECT_TRUE(is_live(first)) << "the copy still holds the engine";
    kept.reset();
    EXPECT_FALSE(is_live(first));

    void* second = default_engine()->handle;
    EXPECT_NE(second, first) << "a later use builds a new one";
    // `_cleanup` is already gone, so the second engine has to be released by hand.
    release_default_engine();
}

// Every C++ exception leaving a binding, as Python sees it.
TEST(ExceptionTranslation, FollowsTheModulesTable) {
    auto module = py::module_::import("_kelvra_sdk");
    struct Row {
        void (*raise)();
        const char* type;
        const char* text;
    };
    // Several rows throw subclasses of others: `std::overflow_error` is a `std::runtime_error` and
    // `std::out_of_range` a `std::logic_error`, yet each must reach its own Python type and not
    // the base's RuntimeError.
    const Row rows[] = {
        {[] { throw exception_t("plain"); }, "DaxException", "plain"},
        {[] { throw exception_json_t(R"({"e":1})"); }, "DaxJsonException", R"({"e":1})"},
        {[] { throw kelvra::common::Exception("engine"); }, "RuntimeError", "engine"},
        {[] { throw kelvra::common::JsonException(R"({"j":2})"); }, "RuntimeError", R"({"j":2})"},
        {[] { throw std::runtime_error("runtime"); }, "RuntimeError", "runtime"},
        {[] { throw std::logic_error("logic"); }, "RuntimeError", "logic"},
        {[] { throw std::bad_alloc(); }, "MemoryError", nullptr},
        {[] { throw std::invalid_argument("ia"); }, "ValueError", "ia"},
        {[] { throw std::domain_error("de"); }, "ValueError", "de"},
        {[] { throw std::length_error("le"); }, "ValueError", "le"},
        {[] { throw std::range_error("re"); }, "ValueError", "re"},
        {[] { throw std::out_of_range("oor"); }, "IndexError", "oor"},
        {[] { throw std::overflow_error("of"); }, "OverflowError", "of"},
        {[] { throw 42; }, "RuntimeError", "Caught an unknown exception!"},
    };
    for (const Row& row : rows) {
        // Wrapping the thrower makes the exception leave through pybind11's dispatcher, which
        // turns it into a Python error; the call then rethrows that as `error_already_set`.
        py::cpp_function raising(row.raise);
        try {
            raising();
            ADD_FAILURE() << row.type << " was not raised";
        } catch (py::error_already_set& e) {
            const py::handle type = e.type();
            EXPECT_EQ(py::str(type.attr("__name__")).cast<std::string>(), row.type);
            if (std::string(row.type).rfind("Dax", 0) == 0) {
                EXPECT_TRUE(type.is(module.attr(row.type))) << "the module's own type";
            }
            // A null text skips the message check, as the wording of `std::bad_alloc` depends on
            // the standard library.
            if (row.text) {
                EXPECT_EQ(py::str(e.value()).cast<std::string>(), row.text);
            }
        }
    }
}

// The log path from a native thread that has no Python thread state, while this thread
// holds the GIL: the forward waits for the GIL, and bytes that are not UTF-8 are replaced.
TEST(LogForwarding, ANativeThreadWaitsForTheGilAndInvalidUtf8IsReplaced) {
    auto module = py::module_::import("_kelvra_sdk");
    py::list received;
    // The captured `received` is another reference to the same Python list, so appends made in the
    // callback show up here.
    module.attr("add_logger")(40, "test", py::cpp_function([received](int level, py::str message) mutable {
        received.append(py::make_tuple(level, message,
                                       py::module_::import("threading").attr("get_ident")()));
    }));
    std::thread native([] { kelvra::engine::log_trampoline(50, "bad \xff byte"); });
    {
        // Joining with the GIL held would deadlock: the native thread waits for the GIL while this
        // one waits for it to finish.
        py::gil_scoped_release released;
        native.join();
    }
    // Comes before the assertions, since a failing ASSERT returns at once and would skip it.
    module.attr("unset_logger")();
    ASSERT_EQ(received.size(), 1u);
    const auto entry = received[0].cast<py::tuple>();
    EXPECT_EQ(entry[0].cast<int>(), 50);
    // The lone byte ff becomes U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_EQ(entry[1].cast<std::string>(), "bad \xef\xbf\xbd byte");
    // A differing thread id shows that the callback ran on the native thread itself.
    EXPECT_NE(entry[2].cast<uint64_t>(),
              py::module_::import("threading").attr("get_ident")().cast<uint64_t>());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The table of built-in modules can only be extended before the interpreter starts.
    PyImport_AppendInittab("_kelvra_sdk", &PyInit__kelvra_sdk);
    py::scoped_interpreter interpreter;
    return RUN_ALL_TESTS();
}
