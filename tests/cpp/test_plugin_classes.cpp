// The classes of `_kelvra_plugin` over a stand-in of the engine's plug-in calls that records
// every call: what Python cannot see, the calls that are made and the ones that are not.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine_api/kelvra_plugin.h"
#include "plugin/bridge/thread_data.h"

namespace py = pybind11;
using kelvra::plugins::MatchContext;

extern "C" PyObject* PyInit__kelvra_plugin();

namespace {

// One sentence: start, Early( a ), Outer( Person( b ) c ), end. Handles are index + 1.
struct Entry {
    int64_t kind;
    std::string text;  // a concept's URI, a token's literal
    int end_marker = -1;
    bool deleted = false;
};

std::vector<Entry> stream;
std::vector<std::string> calls;
MatchContext context{};

void reset_stream() {
    stream = {{1, ""}, {2, "Early", 3}, {3, "a"},    {4, ""}, {2, "Outer", 9}, {2, "Person", 7},
              {3, "b"}, {4, ""},          {3, "c"},    {4, ""}, {5, ""}};
    calls.clear();
    context = {};
}

void* handle(int index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index + 1)); }

// The entry a handle names, or -1; each call is recorded with the entry it names. A null
// handle fails the call: the classes never hand the engine one where these tests look
// (and a walk that went on past null would otherwise never end).
int entry(const char* call, const void* h) {
    if (h == nullptr) throw std::logic_error(std::string(call) + " was handed a null handle");
    const auto index = static_cast<int>(reinterpret_cast<uintptr_t>(h)) - 1;
    calls.push_back(std::string(call) + " " + std::to_string(index));
    return index < static_cast<int>(stream.size()) ? index : -1;
}

// The calls of that name, or of that name and entry.
long count(const std::string& call) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string& c) { return c == call || c.rfind(call + " ", 0) == 0; });
}

std::string python_repr(const char* expression) { return py::repr(py::eval(expression)).cast<std::string>(); }

void run(const char* code) {
    py::exec(code, py::module_::import("__main__").attr("__dict__"));
}

}  // namespace

const MatchContext& kel::python::current_match_context() noexcept { return context; }

extern "C" {

int64_t kelvra_plugin_get_type(kelvra_annotation h) {
    const int e = entry("get_type", h);
    return e < 0 ? 0 : stream[e].kind;
}
kelvra_annotation kelvra_plugin_get_next(kelvra_annotation h) {
    const int e = entry("get_next", h);
    return e < 0 || e + 1 >= static_cast<int>(stream.size()) ? nullptr : handle(e + 1);
}
kelvra_annotation kelvra_plugin_get_prev(kelvra_annotation h) {
    const int e = entry("get_prev", h);
    return e <= 0 ? nullptr : handle(e - 1);
}
kelvra_annotation kelvra_plugin_align_begin(kelvra_annotation begin, kelvra_annotation) {
    return entry("align_begin", begin) < 0 ? nullptr : begin;
}
kelvra_annotation kelvra_plugin_sentence_begin(kelvra_annotation s) {
    return entry("sentence_begin", s) < 0 ? nullptr : handle(1);
}
kelvra_annotation kelvra_plugin_sentence_end(kelvra_annotation s) {
    return entry("sentence_end", s) < 0 ? nullptr : handle(10);
}
int32_t kelvra_plugin_get_begin_offset(kelvra_annotation h) { return entry("get_begin_offset", h); }
int32_t kelvra_plugin_get_end_offset(kelvra_annotation h) { return entry("get_end_offset", h); }
const char* kelvra_plugin_range_literal(kelvra_annotation b, kelvra_annotation, const char*) {
    entry("range_literal", b);
    return "";
}
const char* kelvra_plugin_range_stem(kelvra_annotation b, kelvra_annotation, const char*) {
    entry("range_stem", b);
    return "";
}
kelvra_annotation kelvra_plugin_concept_get_end(kelvra_annotation c) {
    const int e = entry("concept_get_end", c);
    return e < 0 || stream[e].kind != 2 ? nullptr : handle(stream[e].end_marker);
}
bool kelvra_plugin_concept_is_deleted(kelvra_annotation c) {
    const int e = entry("concept_is_deleted", c);
    return e >= 0 && stream[e].deleted;
}
const char* kelvra_plugin_concept_uri(kelvra_annotation c) {
    const int e = entry("concept_uri", c);
    return e < 0 || stream[e].kind != 2 ? "" : stream[e].text.c_str();
}
bool kelvra_plugin_concept_has_attribute(kelvra_annotation c, const char*) {
    entry("concept_has_attribute", c);
    return false;
}
const char* kelvra_plugin_concept_get_attribute(kelvra_annotation c, const char*) {
    entry("concept_get_attribute", c);
    return "";
}
bool kelvra_plugin_concept_add_attribute(kelvra_annotation c, const char*, const char*) {
    entry("concept_add_attribute", c);
    return false;
}
const void* kelvra_plugin_concept_attribute_key(kelvra_annotation c, int32_t) {
    entry("concept_attribute_key", c);
    return nullptr;
}
const void* kelvra_plugin_concept_attribute_value(kelvra_annotation c, int32_t) {
    entry("concept_attribute_value", c);
    return nullptr;
}
const char* kelvra_plugin_string_to_string(const void*) { return ""; }
const char* kelvra_plugin_any_to_string(const void*) { return ""; }
bool kelvra_plugin_concept_remove(kelvra_annotation c) {
    const int e = entry("concept_remove", c);
    if (e >= 0) stream[e].deleted = true;
    return e >= 0;
}
kelvra_annotation kelvra_plugin_update_concept_in_collection(const MatchContext*, kelvra_annotation b,
                                                             kelvra_annotation, const char*) {
    entry("update_concept_in_collection", b);
    return nullptr;
}
bool kelvra_plugin_token_has_attribute(kelvra_annotation t, const char*) {
    entry("token_has_attribute", t);
    return false;
}
const char* kelvra_plugin_token_literal(kelvra_annotation t) {
    const int e = entry("token_literal", t);
    return e < 0 ? "" : stream[e].text.c_str();
}
const char* kelvra_plugin_token_head(kelvra_annotation t) {
    entry("token_head", t);
    return "";
}
const char* kelvra_plugin_token_pos(kelvra_annotation t, int32_t) {
    entry("token_pos", t);
    return "";
}
const char* kelvra_plugin_token_stem(kelvra_annotation t, int32_t) {
    entry("token_stem", t);
    return "";
}
const char* kelvra_plugin_property(const MatchContext*, const char*) {
    calls.push_back("property");
    return "";
}

}  // extern "C"

namespace {

class PluginClasses : public ::testing::Test {
protected:
    void SetUp() override {
        reset_stream();
        run("import _kelvra_plugin as P\n");
    }
    // A range over the stand-in's concept at `index`, with the calls that built it forgotten.
    static void range_of(const char* name, int index) {
        py::module_::import("__main__").attr(name) =
            py::module_::import("_kelvra_plugin").attr("annotation_range")(py::capsule(handle(index)));
        calls.clear();
    }
};

TEST_F(PluginClasses, AnEmptyRangeAsksTheEngineNothing) {
    run("r = P.annotation_range(None)\n"
        "seen = (r.text, r.literal('_'), r.canonical(), r.stem(), r.lemma, repr(r), str(r), r.tokens, r.uri,\n"
        "        r.begin_offset, r.end_offset, r.find('x'), r.find('/x/'), r.find_one('x'), r.x, r['x'],\n"
        "        r['x', 'y'], r.has('x'), r.attribute('x'), r.add_attribute('k', 'v'), r.remove(), bool(r))\n"
        "a = r.attributes()\n"
        "seen += (len(a), bool(a), str(a), a.has('x'), list(a))\n");
    EXPECT_EQ(calls, std::vector<std::string>{});
}

TEST_F(PluginClasses, AMatchWithoutCaptureOrSentenceAsksTheEngineNothing) {
    run("m = P.match_info()\n"
        "seen = (m.uri(), bool(m.sentence()), bool(m.rule()), bool(m.capture()))\n");
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(python_repr("seen"), "('', False, False, False)");
}

TEST_F(PluginClasses, TheSentenceIsAskedForItsEndFirst) {
    context.sentence = handle(0);
    run("s = P.match_info().sentence()\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"sentence_end 0", "sentence_begin 0"}));
}

// A range whose end lies behind its begin (here as the engine answers Person's end): every
// walk runs on to the sentence's end and stops at the null after it, asking about no null
// entry.
TEST_F(PluginClasses, WalksStopAtTheNullEntryPastTheSentence) {
    stream[5].end_marker = 1;
    range_of("backwards", 5);
    run("seen = ([t.literal for t in backwards.tokens], repr(backwards), [c.uri for c in backwards.find('/.*/')])\n");
    EXPECT_EQ(python_repr("seen"), R"((['b', 'c'], 'C:Person\nT:b\nT:c\n', ['Person']))");
    EXPECT_EQ(count("get_next 10"), 3) << "the sentence end marker is passed once per walk";
}

// match_info().range(a, b) looks for b's end from a's begin on, up to the sentence's end:
// found, the range is made; not found (behind, nowhere, a's begin itself), refused.
TEST_F(PluginClasses, JoinedRangesMustEndAfterTheyBegin) {
    range_of("early", 1);
    range_of("person", 5);
    run("forwards = P.match_info().range(early, person)\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"get_type 1", "get_next 1", "get_next 2", "get_next 3", "get_next 4",
                                               "get_next 5", "get_next 6"}));
    EXPECT_EQ(python_repr("[t.literal for t in forwards.tokens]"), "['a', 'b']");
    for (const char* refused : {"P.match_info().range(person, early)", "P.match_info().range(person, P.annotation_range(None))"}) {
        calls.clear();
        run((std::string("try:\n    ") + refused +
             "\n    seen = None\nexcept ValueError as error:\n    seen = str(error)\n").c_str());
        EXPECT_EQ(python_repr("seen"), "'end_range must end after begin_range begins, in the same sentence'") << refused;
        EXPECT_EQ(count("get_next 10"), 1) << refused << ": the walk stops at the sentence's end";
    }
    // A range that ends where the other begins holds nothing.
    stream[4].end_marker = 1;
    range_of("ends_at_early", 4);
    run("try:\n    P.match_info().range(early, ends_at_early)\nexcept ValueError:\n    seen = 'refused'\n");
    EXPECT_EQ(python_repr("seen"), "'refused'");
}

// One kind query per entry and one URI query per concept; the deleted test and the end
// only for the matches.
TEST_F(PluginClasses, FindAsksDeletedAndEndOnlyForMatches) {
    range_of("outer", 4);
    run("found = outer.find('Person')\n");
    EXPECT_EQ(count("align_begin"), 1);
    EXPECT_EQ(count("get_type"), 5) << "Outer, Person, b, Person's end, c";
    EXPECT_EQ(count("concept_uri"), 2);
    EXPECT_EQ(calls.size(), 1u + 5 + 2 + 5 + 2) << "align, kinds, URIs, steps, deleted and end of the match";
    EXPECT_EQ(count("concept_is_deleted 5") + count("concept_get_end 5"), 2);
    EXPECT_EQ(python_repr("[c.uri for c in found]"), "['Person']");

    calls.clear();
    stream[5].deleted = true;
    run("found = outer.find('Person')\n");
    EXPECT_EQ(python_repr("found"), "[]");
    EXPECT_EQ(count("concept_get_end"), 0) << "a deleted match is skipped";
}

TEST_F(PluginClasses, EndOffsetWalksBackFromTheEndItself) {
    range_of("person", 5);
    run("offset = person.end_offset\n");
    // Person's end marker (7), then b (6), the last token: its end offset is its index here.
    EXPECT_EQ(py::eval("offset").cast<int>(), 6);
    EXPECT_EQ(calls, (std::vector<std::string>{"get_type 7", "get_prev 7", "get_type 6", "get_end_offset 6"}));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PyImport_AppendInittab("_kelvra_plugin", &PyInit__kelvra_plugin);
    py::scoped_interpreter interpreter;
    return RUN_ALL_TESTS();
}
