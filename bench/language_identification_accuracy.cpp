// Prints how often and how fast identify_language() names the language of labelled samples.
//
// Reads "language<TAB>size<TAB>text" lines on standard input, as written by
// language_identification_accuracy.py, and prints, per sample size, a table per language, the
// same figures for the detector (libcld2) and the n-gram model alone, samples per second on
// one thread, then documents of about 2 KB (samples of one language joined) per second, and
// whether the aims are met. With --misses, also lists every sample that was not identified,
// on standard error.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "text/language_identification.h"

using namespace kelvra_engine;

namespace {

// What the engine should reach at each sample size, for every language.
const std::map<int, double> aims = {{50, 97.0}, {200, 99.5}};
// Held against the engine's rate at each sample size read, including sizes that have no entry in
// aims. The detector and the model alone are timed for comparison and have no target.
constexpr double aimed_samples_per_second = 50000;
// A minimum, not an exact length: a document closes with the sample that brings it to this size,
// so 2000 bytes plus a space and a 200-byte sample give 2201.
constexpr size_t document_bytes = 2048;

// Each counted sample lands in exactly one of correct, no_answer or wrong, so samples stays equal
// to the sum of the three. Both count() and add() must keep it so.
struct Tally {
    int samples = 0;
    int correct = 0;
    int no_answer = 0;
    // The keys are views and own no text: the language names they point at must outlive the tally.
    std::map<std::string_view, int> wrong;  // by the language answered

    int wrong_total() const {
        int total = 0;
        for (const auto& [name, count] : wrong) total += count;
        return total;
    }
    // The strict comparison keeps the first of equals in map order: with {"da": 3, "no": 3} the
    // result is "da 3". With no wrong answers it is an empty string, which leaves the column
    // blank.
    std::string most_common_wrong() const {
        std::pair<std::string_view, int> most{"", 0};
        for (const auto& entry : wrong)
            if (entry.second > most.second) most = entry;
        return most.second == 0 ? "" : std::string(most.first) + " " + std::to_string(most.second);
    }
    // A missing answer lowers the figure just as a wrong one does: 97 correct, 1 wrong and 2
    // unanswered of 100 give 97.0. The check for zero samples avoids a division by zero.
    double accuracy() const { return samples == 0 ? 0.0 : 100.0 * correct / samples; }
    // The null test has to come first, since no answer is a null language and the later branches
    // read its name.
    void count(const std::string& language, const LanguageGuess& guess) {
        ++samples;
        if (guess.language == nullptr)
            ++no_answer;
        else if (guess.language->name == language)
            ++correct;
        else
            ++wrong[guess.language->name];
    }
    void add(const Tally& other) {
        samples += other.samples;
        correct += other.correct;
        no_answer += other.no_answer;
        for (const auto& [name, count] : other.wrong) wrong[name] += count;
    }
};

struct Sample {
    std::string language;
    std::string text;
};

using Identify = std::function<LanguageGuess(std::string_view)>;

void print_header() {
    std::printf("  %-9s %7s %7s %5s  %-14s %9s %9s\n", "language", "samples", "correct", "wrong",
                "(most common)", "no answer", "accuracy%");
}

void print_row(std::string_view label, const Tally& tally) {
    // The label is copied into a string because a string_view need not end in a zero byte, which
    // %s relies on.
    std::printf("  %-9s %7d %7d %5d  %-14s %9d %9.1f\n", std::string(label).c_str(), tally.samples,
                tally.correct, tally.wrong_total(), tally.most_common_wrong().c_str(),
                tally.no_answer, tally.accuracy());
}

// Per language, and all of them.
std::map<std::string, Tally> tally(const std::vector<Sample>& samples, const Identify& identify,
                                   int size, bool list_misses) {
    std::map<std::string, Tally> by_language;
    for (const Sample& sample : samples) {
        const LanguageGuess guess = identify(sample.text);
        by_language[sample.language].count(sample.language, guess);
        // The size serves just to label these lines; it has no effect on the counting.
        if (list_misses && (guess.language == nullptr || guess.language->name != sample.language))
            std::cerr << size << ' ' << sample.language << " -> "
                      << (guess.language ? guess.language->name : "none") << ": " << sample.text
                      << '\n';
    }
    // Summed before it is inserted under its own key, so the total never counts itself. The key
    // exists even when there are no samples, which lets callers use at("all").
    Tally all;
    for (const auto& [language, counted] : by_language) all.add(counted);
    by_language["all"] = all;
    return by_language;
}

// This thread's processor time: unlike the wall clock, it does not count the time the thread
// waits while other processes run.
struct Clock {
    using time_point = std::chrono::duration<double>;
    // Returns a plain duration in seconds, so subtracting two readings and calling count() gives
    // seconds as a double without a cast.
    static time_point now() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return time_point(static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec));
    }
};

// Texts identified per second of this thread's time: rounds over all of them for at least a
// second.
double per_second(const std::vector<Sample>& samples, const Identify& identify) {
    for (const Sample& sample : samples) identify(sample.text);  // loads the model, warms caches
    size_t done = 0;
    const Clock::time_point start = Clock::now();
    double seconds = 0;
    // Volatile, so that each answer has a visible use and the compiler cannot drop the calls being
    // timed.
    volatile size_t answered = 0;
    // The clock is read after whole rounds, so reading it costs little and every text weighs the
    // same. With 400 samples, 130 rounds in 1.004 s give 52000 / 1.004, about 51793 per second. An
    // empty list spins for the second and yields 0.
    do {
        for (const Sample& sample : samples) answered = answered + (identify(sample.text).language != nullptr);
        done += samples.size();
        seconds = (Clock::now() - start).count();
    } while (seconds < 1.0);
    return static_cast<double>(done) / seconds;
}

// Samples of one language joined into documents of about document_bytes.
std::vector<Sample> documents(const std::vector<Sample>& samples) {
    // One unfinished text per language, so samples of different languages may alternate in the
    // input without being mixed in a document.
    std::map<std::string, std::string> open;
    std::vector<Sample> found;
    for (const Sample& sample : samples) {
        std::string& text = open[sample.language];
        text += text.empty() ? "" : " ";
        text += sample.text;
        if (text.size() >= document_bytes) {
            found.push_back({sample.language, std::move(text)});
            // A moved-from string has an unspecified value; clearing it makes the next sample
            // start a new document, without a leading space.
            text.clear();
        }
    }
    // Texts still below document_bytes are dropped, so a language with too few samples contributes
    // no document.
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const bool list_misses = argc > 1 && std::strcmp(argv[1], "--misses") == 0;
    std::map<int, std::vector<Sample>> by_size;
    std::string line;
    int malformed = 0;
    while (std::getline(std::cin, line)) {
        const size_t first = line.find('\t');
        // Passes npos on when the first tab is missing, so the single test below catches lines
        // with no tab and lines with one. Further tabs stay part of the text.
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) {
            ++malformed;
            continue;
        }
        by_size[std::stoi(line.substr(first + 1, second - first - 1))].push_back(
            {line.substr(0, first), line.substr(second + 1)});
    }
    if (malformed > 0) std::fprintf(stderr, "%d malformed lines skipped\n", malformed);

    try {
        // The "model alone" lambda keeps a reference to this model, so it must stay valid as long
        // as ways is used.
        const LanguageModel& model = LanguageModel::installed();
        const std::map<std::string, Identify> ways = {
            {"engine", [](std::string_view text) { return identify_language(text); }},
            {"detector alone", [](std::string_view text) { return identify_with_detector(text); }},
            {"model alone",
             [&model](std::string_view text) { return identify_with_model(text, {}, model); }},
        };
        std::vector<std::string> unmet;
        std::vector<Sample> all_samples;
        // Walks the map backwards, largest size first; all_samples, and so the joined documents,
        // follow that order.
        for (auto size = by_size.rbegin(); size != by_size.rend(); ++size) {
            const std::vector<Sample>& samples = size->second;
            all_samples.insert(all_samples.end(), samples.begin(), samples.end());
            std::printf("Samples of about %d characters\n", size->first);
            print_header();
            const auto engine = tally(samples, ways.at("engine"), size->first, list_misses);
            for (const auto& [language, counted] : engine)
                if (language != "all") print_row(language, counted);
            print_row("all", engine.at("all"));
            // A size without an entry, such as 100, is still tabulated and timed but has no
            // accuracy target. Languages are checked one by one, so a good average cannot hide a
            // weak one.
            const auto aim = aims.find(size->first);
            if (aim != aims.end())
                for (const auto& [language, counted] : engine)
                    if (language != "all" && counted.accuracy() < aim->second) {
                        char text[160];
                        std::snprintf(text, sizeof text, "%s at about %d characters: %.1f%%, aim %.1f%%",
                                      language.c_str(), size->first, counted.accuracy(), aim->second);
                        unmet.emplace_back(text);
                    }
            std::printf("  all samples, by each way alone, and samples per second on one thread:\n");
            for (const char* way : {"engine", "detector alone", "model alone"}) {
                // The engine's tally is reused, which saves a second pass. The string conversion
                // makes this compare characters, not pointers.
                const Tally counted = way == std::string("engine")
                                          ? engine.at("all")
                                          : tally(samples, ways.at(way), size->first, false).at("all");
                const double rate = per_second(samples, ways.at(way));
                std::printf("    %-15s %6.1f%% correct, %6d no answer, %10.0f samples/s\n", way,
                            counted.accuracy(), counted.no_answer, rate);
                if (way == std::string("engine") && rate < aimed_samples_per_second) {
                    char text[160];
                    std::snprintf(text, sizeof text, "speed at about %d characters: %.0f samples/s, aim %.0f",
                                  size->first, rate, aimed_samples_per_second);
                    unmet.emplace_back(text);
                }
            }
            std::printf("\n");
        }

        const std::vector<Sample> whole = documents(all_samples);
        std::printf("Documents of about %zu bytes (samples of one language joined): %zu\n",
                    document_bytes, whole.size());
        for (const char* way : {"engine", "detector alone", "model alone"}) {
            // Size 0 is a filler: it would appear in the list of misses, which is switched off
            // here.
            const Tally counted = tally(whole, ways.at(way), 0, false).at("all");
            std::printf("    %-15s %6.1f%% correct, %6.0f documents/s\n", way, counted.accuracy(),
                        per_second(whole, ways.at(way)));
        }
        std::printf("  (the detector alone is how the engine identified every text before the model)\n\n");

        if (unmet.empty()) {
            // The two percentages are written into the text, not read from aims, so a change there
            // has to be repeated here.
            std::printf("Aims met: at least 97%% at about 50 characters and 99.5%% at about 200 for "
                        "each language, at least %.0f samples/s.\n", aimed_samples_per_second);
        } else {
            std::printf("AIMS NOT MET:\n");
            for (const std::string& text : unmet) std::printf("  %s\n", text.c_str());
        }
    } catch (const ApiError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // Unmet aims are reported in the output alone; the exit status is 1 just for an ApiError.
    return 0;
}
