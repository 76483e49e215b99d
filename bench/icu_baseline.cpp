// The limit that the engine's analysis is measured against: raw ICU word and sentence
// boundaries over the same documents, with nothing else done.
//
// Each file holds documents, each as its length in bytes on a line of its own, then its
// UTF-8 bytes, then a newline (bench_analysis.py writes them). The text goes to ICU as
// UText over the UTF-8 bytes (no UTF-16 copy), and each iterator is made once and given
// every document in turn, so nothing here costs more than ICU itself. A word pass walks
// every boundary and reads its rule status, the cheapest real use of it.
//
// Prints one JSON object per file and line: documents, bytes, the boundaries found, and
// the best pass in seconds of this thread's processor time (words, sentences, both) and
// of wall time (`*_wall`). Then the same "both" pass shared by two threads (each its own
// iterators, every other document): its wall time and the larger of the two threads'
// processor times (`both_two_threads_wall`, `both_two_threads_cpu`), the control for the
// engine's threads.
//
// Usage: icu_baseline [--passes N] [--locale en] FILE...
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "icu_baseline: %s\n", message.c_str());
    std::exit(2);
}

std::vector<std::string> read_documents(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::string("cannot read ") + path + ": " + std::strerror(errno));
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> documents;
    size_t at = 0;
    while (at < all.size()) {
        const size_t line_end = all.find('\n', at);
        const std::string_view line(all.data() + at, (line_end == std::string::npos ? all.size() : line_end) - at);
        if (line_end == std::string::npos || line.empty() || line.size() > 12 ||
            line.find_first_not_of("0123456789") != std::string_view::npos)
            fail(std::string(path) + ": expected a byte length at offset " + std::to_string(at));
        const size_t length = std::stoull(std::string(line));
        const size_t begin = line_end + 1;
        if (length > all.size() - begin || all.size() - begin - length < 1 || all[begin + length] != '\n')
            fail(std::string(path) + ": the document at offset " + std::to_string(begin) +
                 " is shorter than its length " + std::to_string(length) + " or lacks its newline");
        if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            fail(std::string(path) + ": a document of 2 GiB or more");
        documents.push_back(all.substr(begin, length));
        at = begin + length + 1;
    }
    return documents;
}

std::unique_ptr<icu::BreakIterator> make_iterator(bool words, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(words ? icu::BreakIterator::createWordInstance(locale, status)
                                                       : icu::BreakIterator::createSentenceInstance(locale, status));
    if (U_FAILURE(status) || !iterator) fail(std::string("cannot load the boundary rules: ") + u_errorName(status));
    return iterator;
}

// What a pass found; printed, so that no walk can be left out by the compiler.
struct Count {
    uint64_t boundaries = 0;
    uint64_t rule_statuses = 0;  // sum of the word rule statuses
};

void walk_words(icu::BreakIterator& words, Count& count) {
    for (int32_t at = words.first(); at != icu::BreakIterator::DONE; at = words.next()) {
        ++count.boundaries;
        count.rule_statuses += static_cast<uint32_t>(words.getRuleStatus());
    }
}

void walk_sentences(icu::BreakIterator& sentences, Count& count) {
    for (int32_t at = sentences.first(); at != icu::BreakIterator::DONE; at = sentences.next()) ++count.boundaries;
}

// The thread's processor time: what other work on the machine takes of the cores is not
// counted, as wall time would count it.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Best {
    double cpu = std::numeric_limits<double>::infinity();
    double wall = std::numeric_limits<double>::infinity();
};

class Baseline {
public:
    explicit Baseline(const icu::Locale& locale)
        : words_(make_iterator(true, locale)), sentences_(make_iterator(false, locale)) {}
    ~Baseline() { utext_close(&text_); }
    Baseline(const Baseline&) = delete;  // owns the UText that the iterators point into
    Baseline& operator=(const Baseline&) = delete;

    // One pass over the documents, timed into `best`; `with_words`/`with_sentences` say what runs.
    Count pass(const std::vector<std::string>& documents, bool with_words, bool with_sentences, Best& best) {
        Count count;
        const double cpu_start = cpu_seconds(), wall_start = wall_seconds();
        for (const std::string& document : documents) {
            UErrorCode status = U_ZERO_ERROR;
            // Reopening the same UText allocates nothing.
            utext_openUTF8(&text_, document.data(), static_cast<int64_t>(document.size()), &status);
            if (with_words) words_->setText(&text_, status);
            if (with_sentences) sentences_->setText(&text_, status);
            if (U_FAILURE(status)) fail(std::string("cannot set the text: ") + u_errorName(status));
            if (with_words) walk_words(*words_, count);
            if (with_sentences) walk_sentences(*sentences_, count);
        }
        best.cpu = std::min(best.cpu, cpu_seconds() - cpu_start);
        best.wall = std::min(best.wall, wall_seconds() - wall_start);
        return count;
    }

private:
    UText text_ = UTEXT_INITIALIZER;
    std::unique_ptr<icu::BreakIterator> words_;
    std::unique_ptr<icu::BreakIterator> sentences_;
};

// Words and sentences of every other document on each of two threads, each with its own
// baseline: the best wall time of the pair, and the larger of the threads' processor times.
void two_threads_pass(const std::vector<std::string>& documents, Baseline* baselines[2], Best& best) {
    std::vector<std::string> halves[2];
    for (size_t n = 0; n < documents.size(); ++n) halves[n % 2].push_back(documents[n]);
    Best threads[2];
    const double wall_start = wall_seconds();
    std::thread other([&] { baselines[1]->pass(halves[1], true, true, threads[1]); });
    baselines[0]->pass(halves[0], true, true, threads[0]);
    other.join();
    best.wall = std::min(best.wall, wall_seconds() - wall_start);
    best.cpu = std::min(best.cpu, std::max(threads[0].cpu, threads[1].cpu));
}

void measure(const char* path, int passes, Baseline* baselines[2]) {
    Baseline& baseline = *baselines[0];
    const std::vector<std::string> documents = read_documents(path);
    size_t bytes = 0;
    for (const std::string& document : documents) bytes += document.size();
    Best words, sentences, both, two_threads;
    Count word_count, sentence_count;
    // Interleaved, so that a slower spell of the machine hits every kind alike.
    for (int pass = 0; pass < passes; ++pass) {
        word_count = baseline.pass(documents, true, false, words);
        sentence_count = baseline.pass(documents, false, true, sentences);
        baseline.pass(documents, true, true, both);
        two_threads_pass(documents, baselines, two_threads);
    }
    std::printf(
        "{\"documents\": %zu, \"bytes\": %zu, \"passes\": %d, "
        "\"word_boundaries\": %llu, \"word_rule_status_sum\": %llu, \"sentence_boundaries\": %llu, "
        "\"words\": %.6f, \"sentences\": %.6f, \"both\": %.6f, "
        "\"words_wall\": %.6f, \"sentences_wall\": %.6f, \"both_wall\": %.6f, "
        "\"both_two_threads_wall\": %.6f, \"both_two_threads_cpu\": %.6f}\n",
        documents.size(), bytes, passes, static_cast<unsigned long long>(word_count.boundaries),
        static_cast<unsigned long long>(word_count.rule_statuses),
        static_cast<unsigned long long>(sentence_count.boundaries), words.cpu, sentences.cpu, both.cpu, words.wall,
        sentences.wall, both.wall, two_threads.wall, two_threads.cpu);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 5;
    std::string locale = "en";
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "--passes" || argument == "--locale") && i + 1 < argc) {
            if (argument == "--passes") passes = std::atoi(argv[++i]);
            else locale = argv[++i];
        } else if (argument.starts_with("--")) {
            fail("unknown option " + std::string(argument));
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty() || passes < 1) fail("usage: icu_baseline [--passes N >= 1] [--locale en] FILE...");
    Baseline first{icu::Locale(locale.c_str())}, second{icu::Locale(locale.c_str())};
    Baseline* baselines[2] = {&first, &second};
    for (const char* file : files) measure(file, passes, baselines);
}
