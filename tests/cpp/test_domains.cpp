// Domains through the SDK calls: compiling, loading by name, processing results, their
// info and file, sharing, release and purge, and the failures of each.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "log_capture.h"
#include "sdk/client/handle.h"

namespace fs = std::filesystem;
using kelvra::common::fresh_status;
using kelvra::common::Object;
using nlohmann::json;

namespace {

// Pairs a call's code with its message so that one EXPECT_EQ checks both. Success is written as
// `Failure{0, ""}`, which also demands that no message was left behind.
struct Failure {
    int32_t code;
    std::string message;
    bool operator==(const Failure&) const = default;
};

// GoogleTest prints a value through its stream operator when it has one, so a mismatch shows as
// "4: null domain name" rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.code << ": " << f.message; }

// Copies the message into a string of its own, so the Failure stays as it was when the same status
// is used for another call.
Failure failure_of(const ApiStatus& status) { return {status.code, status.message}; }

// Callers make the SDK call inside the argument list. That works because `status` is a reference:
// the body runs after both arguments are evaluated, so it sees what the call wrote, whatever the
// order of evaluation. The checks are EXPECT, since ASSERT cannot be used in a function that
// returns a value; after a failure the test goes on with whatever handle came back.
Object adopt(void* handle, const ApiStatus& status) {
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_NE(handle, nullptr);
    return Object(handle);
}

// Gives each test a folder named after it, which serves as the place for rule files, the output of
// compiles and the domain search path of its engines. Helpers without a status parameter mostly
// expect success; those that take a status or return a Failure leave the verdict to the test.
class DomainTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        folder_ = fs::temp_directory_path() /
                  ("kelvra-domains-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an earlier run left if it ended before TearDown. A folder that does not
        // exist is no error here.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // Undoes SetUp in reverse: the folder goes first, then the base fixture's state.
    void TearDown() override {
        fs::remove_all(folder_);
        EngineTest::TearDown();
    }

    // Only joins names and creates nothing, so tests also use it for files that must be missing.
    // An empty name gives the folder itself with a trailing separator.
    std::string path(const std::string& file) const { return (folder_ / file).string(); }

    // The summary of a compile, or its failure in `status`.
    json compile(const json& options, ApiStatus& status) {
        const std::string text = options.dump();
        const char* reply = dax_api_compile_domain(text.data(), text.size(), &status);
        // A refused compile replies with null, which becomes a null json value; parsing the null
        // pointer would not work. Tests of failures compare against that `json()`.
        return reply == nullptr ? json() : json::parse(reply);
    }
    // For compiles that must succeed. It gives no "name" option, so the domain is named after its
    // output file: "people" writes people.kdom and yields the domain people. The file lands in the
    // folder that `engine()` searches by default.
    json compile(const std::string& name, const std::string& rules) {
        ApiStatus status = fresh_status();
        json summary = compile({{"rules", rules}, {"output", path(name + ".kdom")}}, status);
        EXPECT_EQ(status.code, 0) << status.message;
        return summary;
    }

    // Without an argument the engine searches the test's own folder, where the compile helper
    // writes.
    Object engine(const std::string& domain_path = "") {
        const std::string options =
            json{{"domain_path", domain_path.empty() ? folder_.string() : domain_path}}.dump();
        ApiStatus status = fresh_status();
        return adopt(dax_api_get_engine(options.data(), options.size(), &status), status);
    }
    // Returns the raw handle with nothing checked, for loads that are expected to fail. A handle
    // from a load that succeeds has to be passed to `adopt`, as the overload below does.
    void* load(const Object& engine, const char* name, ApiStatus& status) {
        return dax_api_load_domain(engine.handle, name, nullptr, 0, &status);
    }
    Object load(const Object& engine, const char* name) {
        ApiStatus status = fresh_status();
        return adopt(load(engine, name, status), status);
    }
    // The analyzer is a local Object, so it is already gone when the caller uses the result. Both
    // calls share one status; `adopt` checks the first outcome before the second call overwrites
    // it.
    Object analyse(const Object& engine, const std::string& text) {
        ApiStatus status = fresh_status();
        static const std::string options = R"({"language": "english"})";
        Object analyzer = adopt(dax_api_get_analyzer(engine.handle, options.data(), options.size(), &status), status);
        return adopt(dax_api_analyze_document(analyzer.handle, text.data(), text.size(), nullptr, 0, &status), status);
    }
    Failure process(const Object& domain, const Object& result) {
        ApiStatus status = fresh_status();
        dax_api_domain_process(domain.handle, result.handle, &status);
        return failure_of(status);
    }
    // The result's concepts as "Uri(text)", in stream order; the texts are ASCII.
    std::vector<std::string> concepts(const Object& result, const std::string& text) {
        ApiStatus status = fresh_status();
        size_t length = 0;
        const char* reply = dax_api_get_result_json_buffer(result.handle, &length, &status);
        // Parses exactly `length` bytes, so nothing here depends on a terminator after the reply.
        const json parsed = json::parse(reply, reply + length);
        std::vector<std::string> out;
        for (const json& sentence : parsed["sentences"])
            for (const json& c : sentence["concepts"]) {
                // The end offset is exclusive: in "They met in Geneva." the city has begin 12 and
                // end 18, so substr takes 6 characters from 12. With ASCII text, byte and
                // character offsets are the same.
                const size_t begin = c["begin"], end = c["end"];
                out.push_back(c["uri"].get<std::string>() + "(" + text.substr(begin, end - begin) + ")");
            }
        return out;
    }
    json engine_info(const Object& engine) {
        ApiStatus status = fresh_status();
        size_t length = 0;
        const char* reply = dax_api_engine_info(engine.handle, &length, &status);
        return json::parse(reply, reply + length);
    }
    // False with code 0 is an ordinary answer, meaning that no domain of that name was held. Only
    // the code is checked here, and the test judges the answer.
    bool release(const Object& engine, const std::string& name) {
        ApiStatus status = fresh_status();
        const bool released = dax_api_engine_release_domain(engine.handle, name.data(), name.size(), &status);
        EXPECT_EQ(status.code, 0) << status.message;
        return released;
    }
    // `what` is "*" for all domains or a list of names separated by commas. Unlike a release, a
    // purge leaves a domain that domain objects still use, and then answers false with code 0.
    bool purge(const Object& engine, const std::string& what) {
        ApiStatus status = fresh_status();
        const bool purged = dax_api_engine_purge_domains(engine.handle, what.data(), what.size(), &status);
        EXPECT_EQ(status.code, 0) << status.message;
        return purged;
    }

    fs::path folder_;
};

// Gives one lexicon with three entries and one rule, making the concepts City, Person and Name.
// The inner braces capture the words after the title as Name, while the outer ones capture title
// and name as Person, so one match adds two concepts. Several tests rely on these counts.
const char* const people_rules = R"(# people and places
lexicon: { Geneva, New York, paris } = City(country: "unknown");
rule: { ( "Dr" | "Mr" | "Dr." | "Mr." ) { (Prop)+ } = Name } = Person;
)";

}  // namespace

TEST_F(DomainTest, CompileLoadAndProcess) {
    // Compares the whole summary, so an added or missing member fails too; the order of members
    // does not matter to json equality.
    EXPECT_EQ(compile("people", people_rules),
              json::parse(R"({"name": "people", "file": ")" + path("people.kdom") +
                          R"(", "sources": ["rules"], "rules": 1, "lexicons": 1, "lexicon_entries": 3,
                              "concepts": 3, "unresolved": []})"));
    Object e = engine();
    Object domain = load(e, "people");
    const std::string text = "Dr. Ada Lovelace and Mr Charles Babbage met in New York.";
    Object result = analyse(e, text);
    EXPECT_EQ(process(domain, result), (Failure{0, ""}));
    // An enclosing concept comes before the one inside it: Person starts at the title, Name only
    // after it.
    EXPECT_EQ(concepts(result, text), (std::vector<std::string>{"Person(Dr. Ada Lovelace)", "Name(Ada Lovelace)",
                                                                 "Person(Mr Charles Babbage)", "Name(Charles Babbage)",
                                                                 "City(New York)"}));
    EXPECT_EQ(process(domain, result), (Failure{0, ""}));
    EXPECT_EQ(concepts(result, text).size(), 5u) << "processing again adds nothing";

    ApiStatus status = fresh_status();
    // The loaded domain repeats the counts of the compile summary, but lists its concepts and has
    // no "unresolved" member.
    EXPECT_EQ(json::parse(dax_api_domain_info(domain.handle, &status)),
              json::parse(R"({"name": "people", "file": ")" + path("people.kdom") +
                          R"(", "sources": ["rules"], "rules": 1, "lexicons": 1, "lexicon_entries": 3,
                              "concepts": 3, "concept_list": ["City", "Person", "Name"]})"));
    const std::string file = path("people.kdom");
    char buffer[512];
    // `size` goes in as the buffer's capacity and comes back as the length of the name, without a
    // terminator. It must be set again before each call.
    size_t size = sizeof buffer;
    EXPECT_TRUE(dax_api_domain_filename(domain.handle, buffer, &size, &status));
    EXPECT_EQ(std::string(buffer, size), file);
    // Four bytes cannot hold the path, so the call answers false and puts the needed length in
    // `size`. The status stays 0: a short buffer is an answer to act on, not an error.
    size = 4;
    EXPECT_FALSE(dax_api_domain_filename(domain.handle, buffer, &size, &status));
    EXPECT_EQ(size, file.size()) << "a refused caller learns the size it needs";
    EXPECT_EQ(status.code, 0);
}

TEST_F(DomainTest, RuleFilesCompileInTheOrderNamed) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the compile reads it. The other rule files are written the same way.
    std::ofstream(path("places.rules")) << "lexicon: { Geneva } = City;\n";
    std::ofstream(path("events.rules")) << "# events\nrule: { \"in\" City } = Place;\n";
    ApiStatus status = fresh_status();
    // "source" takes several files separated by ':'. The "name" option sets the domain's name to
    // towns, but loading still goes by the file name, hence `load(e, "both")` below.
    const json summary =
        compile({{"source", path("places.rules") + ":" + path("events.rules")}, {"output", path("both.kdom")},
                 {"name", "towns"}},
                status);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(summary["name"], "towns");
    EXPECT_EQ(summary["sources"], json::parse(R"(["places.rules", "events.rules"])"));
    Object e = engine();
    Object domain = load(e, "both");
    const std::string text = "They met in Geneva.";
    Object result = analyse(e, text);
    EXPECT_EQ(process(domain, result), (Failure{0, ""}));
    // The rule of the second file matches the City that the first file's lexicon adds, so both
    // concepts appear. Place begins at "in" and therefore comes first.
    EXPECT_EQ(concepts(result, text), (std::vector<std::string>{"Place(in Geneva)", "City(Geneva)"}));

    // The target is missing in the third line, where the ';' is the 17th character. Lines and
    // columns both count from 1, and the blank line counts.
    std::ofstream(path("broken.rules")) << "rule: { \"a\" } = X;\n\nrule: { \"b\" } = ;\n";
    status = fresh_status();
    compile({{"source", path("places.rules") + ":" + path("broken.rules")}, {"output", path("broken.kdom")}}, status);
    EXPECT_EQ(status.code, 5);
    const std::string broken = path("broken.rules");
    EXPECT_EQ(json::parse(status.message),
              (json{{"error", "target"}, {"file", broken}, {"line", 3}, {"column", 17},
                    {"expected", "a concept URI or ::python::module::function"}, {"found", "';'"},
                    {"message", broken + ":3:17: expected a concept URI or ::python::module::function, found ';'"}}));
    EXPECT_FALSE(fs::exists(path("broken.kdom"))) << "a failed compile writes nothing";
}

// Errors and references name a rule file as "source" gives it, so that files of one base
// name in different folders are told apart; the domain file keeps base names alone.
TEST_F(DomainTest, CompilingNamesEachFileAsGivenAndStoresItsBaseName) {
    // The first two paths differ only in their folder, so a report that used base names could not
    // tell them apart.
    const std::string one = path("one/places.rules"), two = path("two/places.rules"), three = path("three.rules");
    const std::string sources = one + ":" + two + ":" + three;
    const std::string towns = "# towns\nrule: { \"in\" Town } = Place;\n";
    fs::create_directories(path("one"));
    fs::create_directories(path("two"));
    std::ofstream(one) << "lexicon: { Geneva } = City;\n";
    std::ofstream(two) << towns << "rule: { \"b\" } = ;\n";
    std::ofstream(three) << "lexicon: { Zurich } = City;\n";

    // An error in the second of three files, whose base name the first has too.
    ApiStatus status = fresh_status();
    compile({{"source", sources}, {"output", path("towns.kdom")}}, status);
    // ASSERT ends the test here, because the message is parsed as JSON next and only a rule error
    // is expected to carry such a message.
    ASSERT_EQ(status.code, 5);
    const json error = json::parse(status.message);
    EXPECT_EQ(error["file"], two);
    EXPECT_EQ(error["message"], two + ":3:17: expected a concept URI or ::python::module::function, found ';'");

    // Opening the file again truncates it, so the faulty rule is gone and the same sources now
    // compile.
    std::ofstream(two) << towns;
    LogCapture log;
    status = fresh_status();
    // Text given as "rules" is compiled along with the files, comes after them in the list of
    // sources, and is reported under the file name "rules".
    const json summary = compile({{"source", sources}, {"rules", "rule: { Nowhere } = Y;"},
                                  {"output", path("towns.kdom")}},
                                 status);
    ASSERT_EQ(status.code, 0) << status.message;
    // A reference that nothing makes is no error: the compile succeeds and reports it. Town stands
    // at column 14 of its line, after `rule: { "in" `, which is 13 characters.
    EXPECT_EQ(summary["unresolved"], (json{{{"concept", "Town"}, {"file", two}, {"line", 2}, {"column", 14}},
                                           {{"concept", "Nowhere"}, {"file", "rules"}, {"line", 1}, {"column", 9}}}));
    EXPECT_TRUE(log.contains(two + ":2:14: no lexicon or rule of domain towns makes the concept Town"));
    // Base names are not merged when they are equal, so the list keeps one entry for each source,
    // in order.
    EXPECT_EQ(summary["sources"], json::parse(R"(["places.rules", "places.rules", "three.rules", "rules"])"));

    std::ifstream file(path("towns.kdom"));
    const json domain = json::parse(file);
    EXPECT_EQ(domain["sources"], summary["sources"]);
    std::vector<std::string> stored;
    for (const char* kind : {"lexicons", "rules"})
        for (const json& item : domain[kind]) stored.push_back(item["file"].get<std::string>() + ":" + item["line"].dump());
    EXPECT_EQ(stored, (std::vector<std::string>{"places.rules:1", "three.rules:1", "places.rules:2", "rules:1"}));
}

// A reference to a concept that no lexicon or rule of the compiled text makes matches
// nothing: the summary names each one where it was written, and the log warns of it.
TEST_F(DomainTest, TheSummaryNamesConceptsThatNothingMakes) {
    // The lexicon makes Product while the first rule asks for Prodcut, which nothing makes. The
    // second rule refers to Later before the third one makes it, in an inner capture.
    std::ofstream(path("tech.rules")) << "lexicon: { laptop } = Product;\n"
                                         "rule: { \"a\" { Prodcut } = Item } = X;\n"
                                         "rule: { ( Later | Nowhere+ ) } = Y;\n"
                                         "rule: { { \"x\" } = Later } = Z;\n";
    // Prodcut is at column 23 here because columns count characters. The é takes two bytes in
    // UTF-8, so a count of bytes would give 24.
    std::ofstream(path("more.rules")) << "# Python targets make the concept named after their function\n"
                                         "rule: { { \"b\" } = ::python::m::made } = W;\n"
                                         "rule: { made Item \"é\" Prodcut } = V;\n";
    LogCapture log;
    ApiStatus status = fresh_status();
    // The inline rule refers to Y, which tech.rules makes, and to Gone, which nothing makes. Only
    // Gone may be reported, since concepts resolve across all sources of a compile.
    const json summary = compile({{"source", path("tech.rules") + ":" + path("more.rules")},
                                  {"rules", "rule: { \"c\" { Y Gone } = U } = T;"},
                                  {"output", path("tech.kdom")}},
                                 status);
    ASSERT_EQ(status.code, 0) << status.message;
    const std::string tech = path("tech.rules"), more = path("more.rules");
    // Prodcut appears twice, once for each place it is written; equal names are not folded into
    // one entry.
    EXPECT_EQ(summary["unresolved"], (json{{{"concept", "Prodcut"}, {"file", tech}, {"line", 2}, {"column", 15}},
                                           {{"concept", "Nowhere"}, {"file", tech}, {"line", 3}, {"column", 19}},
                                           {{"concept", "Prodcut"}, {"file", more}, {"line", 3}, {"column", 23}},
                                           {{"concept", "Gone"}, {"file", "rules"}, {"line", 1}, {"column", 17}}}));
    EXPECT_TRUE(log.contains(tech + ":2:15: no lexicon or rule of domain tech makes the concept Prodcut"));
    EXPECT_TRUE(log.contains("rules:1:17: no lexicon or rule of domain tech makes the concept Gone"));
    EXPECT_FALSE(log.contains("concept Later")) << "a concept that a later rule makes resolves";
    EXPECT_FALSE(log.contains("concept made")) << "a Python target makes its function's concept";

    // The domain file keeps where each reference was written.
    std::ifstream file(path("tech.kdom"));
    const json domain = json::parse(file);
    // Follows the nesting of the first rule: its outer capture, then that capture's second
    // element, after "a", then the first element inside it.
    EXPECT_EQ(domain["rules"][0]["pattern"][0]["capture"][1]["capture"][0],
              json::parse(R"({"concept": "Prodcut", "line": 2, "column": 15})"));
}

// Each row leaves out or spoils one option. Unusable options and unreadable rule files give code
// 4, while a domain file that cannot be written gives code 2.
TEST_F(DomainTest, CompileOptionsThatCannotWork) {
    std::ofstream(path("one.rules")) << "rule: { \"a\" } = X;\n";
    struct Row {
        json options;
        Failure failure;
    };
    // The third row names an existing rule file as output; accepting it would put the domain in
    // place of the rules. The last row has valid rules and fails only at writing, because the
    // folder is missing.
    const Row rows[] = {
        {json::object(), {4, "compile options name no rules: give \"source\" (rule files separated by ':') or "
                             "\"rules\" (rule text)"}},
        {{{"rules", "rule: { \"a\" } = X;"}},
         {4, "compile option \"output\" is \"\": it names the domain file to write, ending in \".kdom\""}},
        {{{"rules", "rule: { \"a\" } = X;"}, {"output", path("one.rules")}},
         {4, "compile option \"output\" is \"" + path("one.rules") +
                 "\": it names the domain file to write, ending in \".kdom\""}},
        {{{"source", path("missing.rules")}, {"output", path("x.kdom")}},
         {4, "cannot read rule file " + path("missing.rules") + ": No such file or directory"}},
        {{{"rules", "rule: { \"a\" } = X;"}, {"output", path("no/such/folder/x.kdom")}},
         {2, "cannot write domain file " + path("no/such/folder/x.kdom")}},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh_status();
        EXPECT_EQ(compile(row.options, status), json());
        EXPECT_EQ(failure_of(status), row.failure) << row.options.dump();
    }
    ApiStatus status = fresh_status();
    // The text is cut off after a key. It goes straight to the call because the compile helper
    // dumps a json value and so can only send well-formed text.
    const std::string not_json = "{\"rules\": ";
    EXPECT_EQ(dax_api_compile_domain(not_json.data(), not_json.size(), &status), nullptr);
    EXPECT_EQ(status.code, 4);
}

TEST_F(DomainTest, UnknownDamagedAndBadlyNamedDomains) {
    // The format name is right and the version is not, so the load gets past the first check and
    // fails on the version range.
    std::ofstream(path("damaged.kdom")) << R"({"format": "kelvra-domain", "version": 7})";
    Object e = engine();
    LogCapture log;
    struct Row {
        const char* name;
        Failure failure;
    };
    // The engine's configured folder comes first and its own domains folder second. The colon
    // joins with the macro and "/domains" into a single literal.
    const std::string search_path = folder_.string() + ":" KELVRA_BUILD_ENGINE_FOLDER "/domains";
    // A name that is not found or not allowed gives code 4; a file that is found but cannot be
    // used gives code 2.
    const Row rows[] = {
        {"nosuch", {4, "domain \"nosuch\" not found: no nosuch.kdom on the domain search path " + search_path}},
        {"damaged", {2, "domain file " + path("damaged.kdom") + " is damaged: format version 7 is not a version that this "
                        "engine reads (1 to 2); compile the domain again"}},
        {"../people", {4, "invalid domain name \"../people\": a name has no path separators and does not start "
                          "with a dot"}},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh_status();
        EXPECT_EQ(load(e, row.name, status), nullptr);
        EXPECT_EQ(failure_of(status), row.failure);
        // A failed load is both returned and logged, with the same message after the domain's
        // name.
        EXPECT_TRUE(log.contains("domain " + std::string(row.name) + " cannot be loaded: " + row.failure.message))
            << row.name;
    }
    ApiStatus status = fresh_status();
    EXPECT_EQ(dax_api_load_domain(e.handle, nullptr, nullptr, 0, &status), nullptr);
    EXPECT_EQ(failure_of(status), (Failure{4, "null domain name"}));
}

// However a domain file is damaged, loading it fails with the file's name and what is wrong
// in a message of bounded length. Nesting that a recursive reader or writer would follow
// until the stack runs out is among the damage, so each load runs in a child process: a
// crash fails its row and leaves the suite running.
TEST_F(DomainTest, DamagedDomainFilesAreNamedAndNeverCrashTheLoader) {
    // Builds arrays inside one another: nested(2) is "[[]]".
    const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Opens the file's object, its rules array and one rule, and leaves them open. Rows that use
    // it add a pattern and end in `}]}]}`, which closes the element, the pattern, the rule, the
    // rules and the file, so the JSON stays well-formed and only its content is at fault.
    const std::string head = R"({"format": "kelvra-domain", "version": 1, "name": "d", "sources": [],)"
                             R"( "concepts": ["X"], "lexicons": [], "rules": [{"file": "d.rules", "line": 1, )";
    std::string wide = "[";
    // Makes 50000 items, and the closing 0 brings them to 50001, the number that the message has
    // to give.
    for (int i = 0; i < 50000; ++i) wide += "12345678, ";
    wide += "0]";
    struct Row {
        std::string name, text, what;
    };
    // Deep rows must be stopped by a nesting limit, wide and long rows must be described without
    // being quoted in full, and the rest have a wrong or absent "format". Each `what` is only the
    // start of the expected message.
    const Row rows[] = {
        {"deep_version", R"({"format": "kelvra-domain", "version": )" + nested(100000) + "}",
         "its JSON nests deeper than"},
        {"deep_element", head + R"("pattern": [{"what": )" + nested(100000) + "}]}]}", "its JSON nests deeper than"},
        {"wide_element", head + R"("pattern": [{"what": )" + wide + "}]}]}",
         R"(a pattern element of no known kind: an object with the members "what")"},
        {"wide_version", R"({"format": "kelvra-domain", "version": )" + wide + "}",
         "the format version must be a whole number, not an array of 50001 items"},
        {"number_format", R"({"format": 5, "version": 1})",
         R"(not a kelvra domain file: its "format" is the number 5, not "kelvra-domain")"},
        {"array_format", R"({"format": ["kelvra-domain"], "version": 1})",
         R"(not a kelvra domain file: its "format" is an array of 1 item, not "kelvra-domain")"},
        {"no_format", R"({"version": 1})", R"(not a kelvra domain file: it has no "format")"},
        {"long_text_version", R"({"format": "kelvra-domain", "version": ")" + std::string(100000, 'x') + R"("})",
         R"(the format version must be a whole number, not the text "xxxxxxxxxxxxxxxxxxxx)"},
    };
    for (const Row& row : rows) {
        std::ofstream(path(row.name + ".kdom")) << row.text;
        const std::string expected = "domain file " + path(row.name + ".kdom") + " is damaged: " + row.what;
        // The child exits with 0 only if the load was refused with code 2 and the message starts
        // as expected and runs less than 200 bytes past that start. A child killed by a signal
        // does not count as exit code 0. The message goes to stderr, cut to 2000 bytes, to explain
        // a failure; the empty pattern accepts any output.
        EXPECT_EXIT(
            {
                Object e = engine();
                ApiStatus status = fresh_status();
                const bool refused = load(e, row.name.c_str(), status) == nullptr;
                const std::string message = status.message;
                std::cerr << message.substr(0, 2000);
                const bool named = message.compare(0, expected.size(), expected) == 0;
                std::_Exit(refused && status.code == 2 && named && message.size() < expected.size() + 200 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << row.name << ": expected a message starting with " << expected.substr(0, 300);
    }
}

// A domain that calls Python loads the plug-in with it, so a missing plug-in is named at
// once rather than at the first match; a domain without Python targets never needs it.
TEST_F(DomainTest, ADomainThatCallsPythonNeedsThePlugin) {
    // The inner target is a Python function, which makes this domain depend on the plug-in; the
    // people domain below has none.
    compile("jokes", "lexicon: { clown } = Clown;\n\n"
                     "rule: { \"silly\" { \"person\" } = ::python::jokes::silly_person } = rule_context;\n");
    compile("people", people_rules);
    // Nothing creates this file. The engine is still built without complaint, so the missing
    // plug-in shows only when a domain needs it.
    const std::string missing = path("_kelvra_plugin.so");
    const std::string options = json{{"domain_path", path("")}, {"plugin_path", missing}}.dump();
    ApiStatus status = fresh_status();
    Object e = adopt(dax_api_get_engine(options.data(), options.size(), &status), status);
    EXPECT_EQ(load(e, "jokes", status), nullptr);
    EXPECT_EQ(failure_of(status), (Failure{2, "the Python plug-in " + missing + " does not exist"}));
    status = fresh_status();
    // The same engine loads this domain after the refusal, so one failed load does not spoil later
    // ones.
    Object people = adopt(load(e, "people", status), status);
    EXPECT_NE(people.handle, nullptr);
}

TEST_F(DomainTest, DomainObjectsOfAnEngineShareOneLoadedDomain) {
    compile("people", people_rules);
    Object e = engine();
    LogCapture log;
    {
        Object first = load(e, "people");
        EXPECT_TRUE(log.contains("loaded domain people from " + path("people.kdom")));
        // With the file gone, a second load can succeed only by sharing the domain already held.
        fs::remove(path("people.kdom"));
        Object second = load(e, "people");  // shared: the file is not read again
        EXPECT_EQ(engine_info(e)["domains"], json::parse(R"(["people"])"));
        EXPECT_FALSE(purge(e, "*")) << "domain objects still use it";
        EXPECT_FALSE(purge(e, "people"));
        EXPECT_EQ(engine_info(e)["domains"], json::parse(R"(["people"])"));

        // Released, the next load reads the file again: a recompiled domain takes effect.
        EXPECT_TRUE(release(e, "people"));
        // The first release took the domain off the engine's list although two objects still use
        // it, so there is nothing left to release.
        EXPECT_FALSE(release(e, "people"));
        EXPECT_EQ(engine_info(e)["domains"], json::array());
        compile("people", "rule: { { \"Ada\" } = Who } = Someone;");
        // A fresh capture is needed because `log` already holds the line from the first load and
        // would match even if the file were not read again.
        LogCapture reload;
        Object third = load(e, "people");
        EXPECT_TRUE(reload.contains("loaded domain people from"));
        const std::string text = "Dr Ada met Mr Charles Babbage.";
        Object result = analyse(e, text);
        // The new domain runs before the old one on the same result. Someone and Who come from the
        // recompiled rules, Person and Name from those the first object loaded, so both versions
        // work side by side.
        EXPECT_EQ(process(third, result), (Failure{0, ""}));
        EXPECT_EQ(process(first, result), (Failure{0, ""})) << "the first objects keep what they loaded";
        EXPECT_EQ(concepts(result, text), (std::vector<std::string>{"Person(Dr Ada)", "Someone(Ada)", "Who(Ada)",
                                                                     "Name(Ada)", "Person(Mr Charles Babbage)",
                                                                     "Name(Charles Babbage)"}));
    }
    // The block has ended and its domain objects with it, so the purge can drop the domain. The
    // name "other", which is not loaded, does not turn the answer to false.
    EXPECT_TRUE(purge(e, "other,people"));
    EXPECT_EQ(engine_info(e)["domains"], json::array());
    // An empty text is answered with false and no error.
    EXPECT_FALSE(purge(e, ""));
}

TEST_F(DomainTest, TheBundledDomainLoadsByName) {
    // The test's folder is empty, so the domain can only come from the engine's own domains
    // folder, which is searched after it.
    Object e = engine(folder_.string());
    Object domain = load(e, "english_entities");
    ApiStatus status = fresh_status();
    char buffer[512];
    size_t size = sizeof buffer;
    EXPECT_TRUE(dax_api_domain_filename(domain.handle, buffer, &size, &status));
    EXPECT_EQ(std::string(buffer, size), KELVRA_BUILD_ENGINE_FOLDER "/domains/english_entities.kdom");
    const std::string text = "Dr. Ada Lovelace visited Acme Widget Inc in London on 12 March 2024 and paid $12.50.";
    Object result = analyse(e, text);
    EXPECT_EQ(process(domain, result), (Failure{0, ""}));
    const auto found = concepts(result, text);
    // Looks for each expected concept instead of comparing the whole list, so the bundled domain
    // may find more without failing this test.
    for (const char* expected : {"Person(Dr. Ada Lovelace)", "Organisation(Acme Widget Inc)", "City(London)",
                                 "Date(12 March 2024)", "Money($12.50)"})
        EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end()) << expected;
}

// Each override is set for the next call of the function it names, so it must come directly before
// the call it is meant for. The domain and the result are made first, with the real calls.
TEST_F(DomainTest, TestOverridesReachEveryDomainCall) {
    compile("people", people_rules);
    Object e = engine();
    Object domain = load(e, "people");
    Object result = analyse(e, "Mr Babbage came.");

    kelvra_test_fail_next("dax_api_load_domain", 2, "no memory for domains");
    ApiStatus status = fresh_status();
    EXPECT_EQ(load(e, "people", status), nullptr);
    EXPECT_EQ(failure_of(status), (Failure{2, "no memory for domains"}));

    kelvra_test_fail_next("dax_api_domain_process", 3, "the action raised");
    EXPECT_EQ(process(domain, result), (Failure{3, "the action raised"}));

    const std::string text = "{\"name\": \"replaced\"}";
    kelvra_test_reply_next("dax_api_domain_info", kelvra_test_text, text.data(), text.size(), -1, -1);
    status = fresh_status();
    EXPECT_STREQ(dax_api_domain_info(domain.handle, &status), text.c_str());
    kelvra_test_reply_next("dax_api_domain_info", kelvra_test_null, nullptr, 0, -1, -1);
    EXPECT_EQ(dax_api_domain_info(domain.handle, &status), nullptr);

    // The reply claims a length of 600 and a false return, whatever the 16-byte buffer could hold,
    // which lets a client's handling of short buffers be tested without a long path.
    kelvra_test_reply_next("dax_api_domain_filename", kelvra_test_text, "x.kdom", 6, 600, 0);
    char buffer[16];
    size_t size = sizeof buffer;
    EXPECT_FALSE(dax_api_domain_filename(domain.handle, buffer, &size, &status));
    EXPECT_EQ(size, 600u);

    // Unlike a plain failure, this one lets the real call run first and then reports the error, so
    // the domain file exists although the compile failed.
    kelvra_test_fail_after_next("dax_api_compile_domain", 5, "{\"error\": \"syntax\"}");
    const json summary = compile({{"rules", "rule: { \"a\" } = X;"}, {"output", path("after.kdom")}}, status);
    EXPECT_EQ(failure_of(status), (Failure{5, "{\"error\": \"syntax\"}"}));
    EXPECT_TRUE(fs::exists(path("after.kdom"))) << "the failure came after the work";

    status = fresh_status();
    // The two handles are swapped on purpose: each call checks the kind of handle it gets and
    // answers with code 1.
    dax_api_domain_process(result.handle, domain.handle, &status);
    EXPECT_EQ(status.code, 1) << "handles of the wrong kinds: " << status.message;
}

// The log is called with no lock of the engine's held: a logger that calls back into the
// engine, as a Python logger may, would otherwise wait for itself.
namespace {
// A logger receives only a level and a text, so what it needs is kept in globals. They are atomic
// because a log call may come from another thread, and while both handles are null the logger does
// nothing.
std::atomic<void*> logging_engine{nullptr};
std::atomic<void*> logging_result{nullptr};
std::atomic<int> calls_from_logger{0};
void calling_logger(uint16_t, const char*) {
    // A status of its own keeps these nested calls from touching the one that the interrupted call
    // is filling.
    ApiStatus status = fresh_status();
    size_t length = 0;
    if (void* engine = logging_engine.load()) {
        dax_api_engine_info(engine, &length, &status);
        ++calls_from_logger;
    }
    if (void* result = logging_result.load()) {
        dax_api_get_result_json_buffer(result, &length, &status);
        ++calls_from_logger;
    }
}
}  // namespace

TEST_F(DomainTest, LoggersMayCallTheEngineWhileDomainsWork) {
    // The static initialiser registers the logger once for the whole process, even if the test is
    // repeated. It is not removed afterwards, so later tests rely on the handles being null.
    static const bool registered = [] {
        dax_api_add_logger(0, "calls the engine", &calling_logger);
        return true;
    }();
    (void)registered;
    compile("people", people_rules);
    Object e = engine();
    Object result = analyse(e, "Mr Babbage came.");
    // These are borrowed pointers. They are set once the engine and the result exist, and must be
    // cleared before those objects are destroyed at the end of the test.
    logging_engine = e.handle;
    logging_result = result.handle;
    calls_from_logger = 0;
    {
        Object domain = load(e, "people");
        EXPECT_EQ(process(domain, result), (Failure{0, ""}));
        ApiStatus status = fresh_status();
        EXPECT_EQ(load(e, "nosuch", status), nullptr);
        EXPECT_TRUE(release(e, "people"));
    }
    // The returned Object is a temporary that dies at the end of this statement, so no domain
    // object is in use when the purge runs.
    load(e, "people");
    EXPECT_TRUE(purge(e, "*"));
    logging_engine = nullptr;
    logging_result = nullptr;
    // A message counts twice while both handles are set. The six events would give 12 with one
    // message each; the bound of 8 needs only four messages and leaves room for changes in
    // logging.
    EXPECT_GE(calls_from_logger.load(), 8) << "loaded, processed, not found, released, loaded, purged";
}

TEST_F(DomainTest, ThreadsProcessingOneResultAddEachConceptOnce) {
    compile("people", people_rules);
    Object e = engine();
    Object domain = load(e, "people");
    std::string text;
    // Each sentence yields five concepts: Person and Name for each of the two people, and City for
    // Geneva.
    for (int i = 0; i < 50; ++i) text += "Dr. Ada Lovelace met Mr Babbage in Geneva. ";
    Object result = analyse(e, text);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads with five rounds make 20 passes over one result. Failures are counted
            // in an atomic and checked after the joins, so no assertion runs inside a thread.
            for (int i = 0; i < 5; ++i)
                if (process(domain, result).code != 0) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 250 in all: more would mean that two passes added the same concept, fewer that one was lost.
    EXPECT_EQ(concepts(result, text).size(), 50u * 5u);
}
