// Words per second of analysis alone and with domains: the bundled one, and generated ones
// of 10 lexicon entries and 5 rules and of 10,000 entries and 500 rules, on the same text.
//
// Reads documents separated by form feeds on standard input, as bench_domains.py writes
// them from the manual pages. With --show N, prints instead what the bundled domain finds:
// the count per concept and N examples of each.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_result.h"
#include "analysis/document_builder.h"
#include "model/loaded_domain.h"
#include "rules/domain_compiler.h"
#include "text/languages.h"
#include "text/lexicon.h"

using namespace kelvra_engine;

namespace {

struct Corpus {
    std::vector<std::string> documents;
    size_t words = 0;
    size_t bytes = 0;
};

Corpus read_corpus() {
    Corpus corpus;
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::istringstream in(all);
    for (std::string document; std::getline(in, document, '\f');) {
        if (document.empty()) continue;
        std::istringstream words(document);
        corpus.words += std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
        corpus.bytes += document.size();
        corpus.documents.push_back(std::move(document));
    }
    return corpus;
}

std::shared_ptr<AnalysisResult> analyse(const std::string& text, const Lexicon& lexicon, const TaggerModel& model) {
    return std::make_shared<AnalysisResult>(build_document(text, *find_language("english"), lexicon, model),
                                            AnalysisFacts{});
}

// The thread's processor time in seconds: what other work on the machine takes of its
// cores is not counted, as wall time would count it.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The corpus's own words, so that generated entries and rules match as real ones would.
std::vector<std::string> vocabulary(const Corpus& corpus, const Lexicon& lexicon, const TaggerModel& model) {
    std::unordered_map<std::string, size_t> counts;
    for (const std::string& text : corpus.documents) {
        const auto document = build_document(text, *find_language("english"), lexicon, model);
        for (const Token& t : document->tokens)
            if (t.shape == Shape::word) ++counts[text.substr(t.byte_begin, t.byte_end - t.byte_begin)];
    }
    std::vector<std::pair<size_t, std::string>> ranked;
    for (auto& [word, count] : counts)
        if (word.find_first_of("\",{};=#/\\") == std::string::npos) ranked.emplace_back(count, word);
    std::sort(ranked.rbegin(), ranked.rend());
    std::vector<std::string> words;
    for (auto& [count, word] : ranked) words.push_back(word);
    return words;
}

// Lexicons of single words and word pairs, as a gazetteer holds them: words of the corpus
// that are not among its thousand most common, and names it does not have at all. Rules
// start with a literal, a concept of a lexicon or (one in twenty) a regular expression,
// each followed by a few elements.
std::string generated_rules(const std::vector<std::string>& words, size_t entries, size_t rules) {
    std::mt19937 random(20240601);
    auto word = [&](size_t from, size_t to) {
        from = std::min(from, words.size() - 1);
        return words[from + random() % (std::min(words.size(), to) - from)];
    };
    std::ostringstream text;
    const size_t lexicons = std::max<size_t>(1, entries / 500);
    for (size_t l = 0; l < lexicons; ++l) {
        text << "lexicon: {";
        for (size_t e = l; e < entries; e += lexicons) {
            text << (e == l ? " \"" : ", \"");
            if (e % 3 == 2)
                text << "Nowhere" << e;
            else
                text << word(1000, words.size());
            if (e % 2) text << ' ' << word(0, words.size());
            text << '"';
        }
        text << " } = Lexicon" << l << ";\n";
    }
    for (size_t r = 0; r < rules; ++r) {
        text << "rule: { ";
        if (r % 20 == 19)
            text << "/[0-9]+[a-z]?/ (Noun)";
        else if (r % 5 == 4)
            text << "Lexicon" << (r % lexicons) << " (Noun | Prop)+";
        else
            text << '"' << word(300, 5000) << "\" (Adj)* (Noun | Verb)";
        text << " } = Rule" << r << ";\n";
    }
    return text.str();
}

std::shared_ptr<const LoadedDomain> compiled(const std::string& rules, const std::string& name) {
    const auto output = (std::filesystem::temp_directory_path() / ("kelvra-bench-" + name + ".kdom")).string();
    rules::compile_domain({{"rules", rules}, {"output", output}, {"name", name}});
    auto domain = LoadedDomain::read(name, output);
    std::filesystem::remove(output);
    return domain;
}

void show(const Corpus& corpus, const Lexicon& lexicon, const TaggerModel& model, const LoadedDomain& domain,
          size_t examples) {
    std::map<std::string, std::vector<std::string>> found;
    std::map<std::string, size_t> counts;
    for (const std::string& text : corpus.documents) {
        auto result = analyse(text, lexicon, model);
        process_with_domain(domain, *result);
        const Document& d = *result->document();
        for (const Concept& c : d.concepts) {
            if (c.deleted) continue;
            ++counts[c.uri];
            auto& list = found[c.uri];
            if (list.size() < examples) {
                const uint32_t begin = d.tokens[c.first_token].byte_begin, end = d.tokens[c.last_token].byte_end;
                std::string example = text.substr(begin, end - begin);
                for (const auto& [key, value] : c.attributes) example += " [" + key + "=" + value + "]";
                list.push_back(example);
            }
        }
    }
    for (const auto& [uri, count] : counts) {
        std::printf("%s: %zu\n", uri.c_str(), count);
        for (const std::string& example : found[uri]) std::printf("    %s\n", example.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string engine_folder = KELVRA_BUILD_ENGINE_FOLDER;
    size_t examples = 0;
    int runs = 3;
    std::string only;  // "bundled", "small" or "large": that run and analysis alone, for profiling
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--engine-folder") == 0)
            engine_folder = argv[i + 1];
        else if (std::strcmp(argv[i], "--show") == 0)
            examples = std::stoul(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    const Corpus corpus = read_corpus();
    if (corpus.documents.empty()) {
        std::fprintf(stderr, "no documents on standard input\n");
        return 1;
    }
    const auto lexicon = Lexicon::load(engine_folder + "/lexicons/english.tsv");
    const auto model = TaggerModel::load(engine_folder + "/models/english.bin");
    const auto bundled = LoadedDomain::read("english_entities", engine_folder + "/domains/english_entities.kdom");
    if (examples > 0) {
        show(corpus, *lexicon, *model, *bundled, examples);
        return 0;
    }

    const auto words = only == "bundled" ? std::vector<std::string>{"word"} : vocabulary(corpus, *lexicon, *model);
    const auto small = compiled(generated_rules(words, 10, 5), "small");
    const auto large = compiled(generated_rules(words, 10000, 500), "large");

    std::printf("%zu documents, %zu words, %.1f MB of English prose; processor time, best of %d rounds\n\n",
                corpus.documents.size(), corpus.words, corpus.bytes / 1e6, runs);
    struct Run {
        const char* label;
        const LoadedDomain* domain;
        double aim;  // at most this many times the time of analysis alone
        double best = 1e300;    // seconds of analysis and domain, in the best round
        double best_ratio = 1e300;
        size_t concepts = 0;
    };
    std::vector<Run> table{{"analysis alone", nullptr, 1.0}};
    if (only.empty() || only == "bundled") table.push_back({"analysis + english_entities", bundled.get(), 1.3});
    if (only.empty() || only == "small") table.push_back({"analysis + 10 entries, 5 rules", small.get(), 2.0});
    if (only.empty() || only == "large") table.push_back({"analysis + 10,000 entries, 500 rules", large.get(), 2.0});
    // Rounds of every run in turn, so that a slow spell of the machine falls on all alike.
    // The ratio of a run compares its domain's time with its own analysis time, document by
    // document, which a busy machine disturbs least; each run keeps its best round.
    for (int round = 0; round < runs; ++round)
        for (Run& run : table) {
            size_t concepts = 0;
            double analysis = 0, domain = 0;
            for (const std::string& text : corpus.documents) {
                const double start = cpu_seconds();
                auto result = analyse(text, *lexicon, *model);
                const double analysed = cpu_seconds();
                if (run.domain) concepts += process_with_domain(*run.domain, *result);
                analysis += analysed - start;
                domain += cpu_seconds() - analysed;
            }
            run.best = std::min(run.best, analysis + domain);
            run.best_ratio = std::min(run.best_ratio, (analysis + domain) / analysis);
            run.concepts = concepts;
        }
    std::printf("%-44s %12s %10s %10s\n", "run", "words/s", "vs alone", "concepts");
    bool aims_met = true;
    for (const Run& run : table) {
        const double ratio = run.best_ratio;
        const bool met = !run.domain || ratio <= run.aim;
        aims_met = aims_met && met;
        std::printf("%-44s %12.0f %9.2fx %10zu", run.label, corpus.words / run.best, ratio, run.concepts);
        if (run.domain) std::printf("   aim <= %.2fx: %s", run.aim, met ? "met" : "NOT MET");
        std::printf("\n");
    }
    std::printf("\n%s\n", aims_met ? "all aims met" : "some aims NOT met");
    return 0;
}
