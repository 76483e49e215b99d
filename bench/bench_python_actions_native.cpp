// Python rule actions in a native host: the plug-in starts the interpreter in this process.
// Reads documents from standard input (separated by form feeds) and a folder holding the
// domains python_actions (a trivial Python target) and plain_concepts (the same lexicon with a
// concept target), as bench_python_actions.py prepares them. Prints the time per action on
// the thread that started Python and on another engine thread, next to the raw C-API call
// of the same function on those threads, and whether the ratio meets the aim given after the
// number of passes. Times are processor time of the working thread. The analyses and the raw
// calls (as many as the document has actions) are timed document by document, one right
// after the other, each document counted with its best pass: the machine's speed changes
// from one second to the next, and the three figures must share the same moments.
//
// Unlike kelvra-analyze this links libpython, for the raw call; the engine then finds
// Python's symbols in the process and loads no second copy.
#include <Python.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/client/analyzer.h"
#include "sdk/client/engine.h"

namespace {

// Processor time of the calling thread, in seconds: other processes on the machine do not
// count, and the analysis and the raw call both run on the calling thread.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::vector<std::string> read_documents() {
    const std::string all{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::vector<std::string> documents;
    std::stringstream stream(all);
    for (std::string document; std::getline(stream, document, '\f');)
        if (!document.empty()) documents.push_back(document);
    return documents;
}

// The concepts that one analysis of each document finds.
std::vector<size_t> concepts_found(kelvra::analyzer::Analyzer& analyzer, const std::vector<std::string>& documents) {
    std::vector<size_t> found;
    for (const std::string& document : documents) {
        const std::string json = analyzer.process_results(document, {}).to_json();
        size_t count = 0;
        for (size_t at = 0; (at = json.find("\"uri\":", at)) != std::string::npos; ++at) ++count;
        found.push_back(count);
    }
    return found;
}

// Each document's least time in `runs` passes, summed over the documents. A slower spell of
// the machine costs the few documents it hits, not the whole pass.
class BestPerDocument {
public:
    explicit BestPerDocument(size_t documents) : best_(documents, 1e300) {}
    void keep(size_t document, double seconds) { best_[document] = std::min(best_[document], seconds); }
    double sum() const {
        double total = 0;
        for (const double seconds : best_) total += seconds;
        return total;
    }

private:
    std::vector<double> best_;
};

double analysis_seconds(kelvra::analyzer::Analyzer& analyzer, const std::string& document) {
    const double start = thread_seconds();
    analyzer.process_results(document, {});
    return thread_seconds() - start;
}

// Seconds per call of bench_actions.hit(dict), taking and letting go of the GIL each time.
double raw_call_seconds(long count) {
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* module = PyImport_ImportModule("bench_actions");
    PyObject* function = module ? PyObject_GetAttrString(module, "hit") : nullptr;
    PyObject* data = PyDict_New();
    if (function == nullptr) PyErr_Print();
    PyGILState_Release(gil);
    if (function == nullptr) return -1;
    const double start = thread_seconds();
    for (long i = 0; i < count; ++i) {
        gil = PyGILState_Ensure();
        PyObject* arguments = PyTuple_Pack(1, data);
        PyObject* result = PyObject_CallObject(function, arguments);
        Py_XDECREF(result);
        Py_XDECREF(arguments);
        PyGILState_Release(gil);
    }
    const double seconds = (thread_seconds() - start) / static_cast<double>(count);
    gil = PyGILState_Ensure();
    Py_DECREF(data);
    Py_DECREF(function);
    Py_DECREF(module);
    PyGILState_Release(gil);
    return seconds;
}

struct Figures {
    double per_action, raw;
};

// The analyzers and the raw calls take turns document by document, so that a slower spell of
// the machine hits them alike.
Figures measure(kelvra::analyzer::Analyzer& python, kelvra::analyzer::Analyzer& plain,
                const std::vector<std::string>& documents, const std::vector<size_t>& actions, int runs) {
    concepts_found(python, documents);  // warm: modules imported, caches filled
    BestPerDocument with_python(documents.size()), without(documents.size()), raw(documents.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t n = 0; n < documents.size(); ++n) {
            // The first analysis of a text pays more than the next (its memory cold): the
            // order changes every pass, so each analyzer has its best pass among those in
            // which it came later.
            if (run % 2 == 0) {
                with_python.keep(n, analysis_seconds(python, documents[n]));
                without.keep(n, analysis_seconds(plain, documents[n]));
            } else {
                without.keep(n, analysis_seconds(plain, documents[n]));
                with_python.keep(n, analysis_seconds(python, documents[n]));
            }
            const long calls = static_cast<long>(actions[n]);
            if (calls > 0) raw.keep(n, raw_call_seconds(calls) * static_cast<double>(calls));
        }
    }
    size_t total = 0;
    for (const size_t count : actions) total += count;
    const double count = static_cast<double>(total);
    return {(with_python.sum() - without.sum()) / count, raw.sum() / count};
}

void print(const char* where, const Figures& figures, double aim) {
    const double ratio = figures.per_action / figures.raw;
    // The analyses without actions taking longer means the machine was too busy.
    const char* verdict = ratio <= 0 ? "disturbed: run it again" : ratio <= aim ? "meets the aim" : "short of the aim";
    std::printf("%-44s %9.0f ns %9.0f ns %7.2fx  (%s", where, figures.per_action * 1e9, figures.raw * 1e9, ratio, verdict);
    if (ratio > 0) std::printf(" of at most %.1fx", aim);
    std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: bench_python_actions_native DOMAIN_FOLDER [RUNS [AIM]] < documents\n";
        return 2;
    }
    const int runs = argc >= 3 ? std::max(2, std::atoi(argv[2])) : 8;
    const double aim = argc == 4 ? std::atof(argv[3]) : 1.8;
    const std::vector<std::string> documents = read_documents();
    try {
        const kelvra::engine::Engine engine({{"domain_path", argv[1]}});
        kelvra::analyzer::Analyzer python(engine, {{"pipeline", "english,python_actions"}});
        kelvra::analyzer::Analyzer plain(engine, {{"pipeline", "english,plain_concepts"}});
        const std::vector<size_t> actions = concepts_found(plain, documents);
        size_t total = 0;
        for (const size_t count : actions) total += count;
        std::printf("native host: %zu documents, %zu actions\n", documents.size(), total);
        std::printf("%-44s %12s %12s %8s\n", "", "per action", "raw call", "ratio");
        print("thread that started Python", measure(python, plain, documents, actions, runs), aim);
        std::thread other(
            [&] { print("another engine thread", measure(python, plain, documents, actions, runs), aim); });
        other.join();
    } catch (const std::exception& e) {
        std::cerr << "bench_python_actions_native: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
