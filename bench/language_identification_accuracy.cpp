// Prints how often identify_language() names the language of labelled samples.
//
// Reads "language<TAB>size<TAB>text" lines on standard input, as written by
// language_identification_accuracy.py, and prints a table per sample size and language.
// With --misses, also lists every sample that was not identified, on standard error.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "text/language_identification.h"

using namespace kelvra_engine;

namespace {

struct Tally {
    int samples = 0;
    int correct = 0;
    int no_answer = 0;
    std::map<std::string_view, int> wrong;  // by the language answered

    int wrong_total() const {
        int total = 0;
        for (const auto& [name, count] : wrong) total += count;
        return total;
    }
    std::string most_common_wrong() const {
        std::pair<std::string_view, int> most{"", 0};
        for (const auto& entry : wrong)
            if (entry.second > most.second) most = entry;
        return most.second == 0 ? "" : std::string(most.first) + " " + std::to_string(most.second);
    }
    void add(const Tally& other) {
        samples += other.samples;
        correct += other.correct;
        no_answer += other.no_answer;
        for (const auto& [name, count] : other.wrong) wrong[name] += count;
    }
};

void print_row(std::string_view label, const Tally& tally) {
    const double accuracy = tally.samples == 0 ? 0.0 : 100.0 * tally.correct / tally.samples;
    std::printf("  %-9s %7d %7d %5d  %-14s %9d %9.1f\n", std::string(label).c_str(), tally.samples,
                tally.correct, tally.wrong_total(), tally.most_common_wrong().c_str(),
                tally.no_answer, accuracy);
}

}  // namespace

int main(int argc, char** argv) {
    const bool list_misses = argc > 1 && std::strcmp(argv[1], "--misses") == 0;
    std::map<int, std::map<std::string, Tally>> tallies;  // size, then language
    std::string line;
    int malformed = 0;
    while (std::getline(std::cin, line)) {
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) {
            ++malformed;
            continue;
        }
        const std::string language = line.substr(0, first);
        const int size = std::stoi(line.substr(first + 1, second - first - 1));
        const std::string_view text = std::string_view(line).substr(second + 1);
        const LanguageGuess guess = identify_language(text);
        Tally& tally = tallies[size][language];
        ++tally.samples;
        if (guess.language == nullptr)
            ++tally.no_answer;
        else if (guess.language->name == language)
            ++tally.correct;
        else
            ++tally.wrong[guess.language->name];
        if (list_misses && (guess.language == nullptr || guess.language->name != language))
            std::cerr << size << ' ' << language << " -> "
                      << (guess.language ? guess.language->name : "none") << ": " << text << '\n';
    }
    if (malformed > 0) std::fprintf(stderr, "%d malformed lines skipped\n", malformed);

    for (auto size = tallies.rbegin(); size != tallies.rend(); ++size) {
        std::printf("Samples of about %d characters\n", size->first);
        std::printf("  %-9s %7s %7s %5s  %-14s %9s %9s\n", "language", "samples", "correct",
                    "wrong", "(most common)", "no answer", "accuracy%");
        Tally all;
        for (const auto& [language, tally] : size->second) {
            print_row(language, tally);
            all.add(tally);
        }
        print_row("all", all);
        std::printf("\n");
    }
    return 0;
}
