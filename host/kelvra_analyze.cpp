// kelvra-analyze: analyses files or standard input with a pipeline and prints each result as
// one line of JSON. A native host: it links the engine alone, and when a domain's rules call
// Python, the engine's plug-in starts the interpreter in this process.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/client/analyzer.h"
#include "sdk/client/engine.h"

namespace {

using kelvra::common::Options;

constexpr const char* usage =
    "usage: kelvra-analyze [--pipeline PIPELINE] [--engine-option KEY=VALUE]... [--option KEY=VALUE]...\n"
    "                      [--threads N] [FILE...]\n"
    "\n"
    "Analyses each FILE (standard input when there is none, or for \"-\") and prints one line of\n"
    "JSON per document, in the order given.\n"
    "\n"
    "  --pipeline P          a language and domain names, e.g. \"english,english_entities\"\n"
    "  --engine-option K=V   an engine option (domain_path, language, plugin_path, ...)\n"
    "  --option K=V          an analyzer option\n"
    "  --threads N           analyse N documents at once (default 1)\n"
    "\n"
    "Exit status: 0 when every document was analysed, 1 when one failed, 2 for bad usage.\n";

struct Settings {
    Options engine_options;
    Options analyzer_options;
    unsigned threads = 1;
    std::vector<std::string> files;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void add_pair(Options& options, const std::string& pair, const char* flag) {
    const auto equals = pair.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError(std::string(flag) + " wants KEY=VALUE, not \"" + pair + "\"");
    options[pair.substr(0, equals)] = pair.substr(equals + 1);
}

Settings parse_arguments(int argc, char** argv) {
    Settings settings;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(argument + " wants a value");
            return argv[++i];
        };
        if (only_files || argument == "-" || !argument.starts_with("--")) {
            settings.files.push_back(argument);
        } else if (argument == "--") {
            only_files = true;
        } else if (argument == "--pipeline") {
            settings.analyzer_options["pipeline"] = value();
        } else if (argument == "--engine-option") {
            add_pair(settings.engine_options, value(), "--engine-option");
        } else if (argument == "--option") {
            add_pair(settings.analyzer_options, value(), "--option");
        } else if (argument == "--threads") {
            const std::string count = value();
            char* end = nullptr;
            const unsigned long threads = std::strtoul(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || threads < 1 || threads > 256)
                throw UsageError("--threads wants a number from 1 to 256, not \"" + count + "\"");
            settings.threads = static_cast<unsigned>(threads);
        } else if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            std::exit(0);
        } else {
            throw UsageError("unknown option " + argument);
        }
    }
    if (settings.files.empty()) settings.files.push_back("-");
    return settings;
}

std::optional<std::string> read_input(const std::string& file, std::string& failure) {
    std::ostringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        failure = "cannot open it: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    std::string json;
    std::string failure;  // empty on success
};

Outcome analyse(kelvra::analyzer::Analyzer& analyzer, const std::string& file) {
    Outcome outcome;
    const auto text = read_input(file, outcome.failure);
    if (!text) return outcome;
    try {
        outcome.json = analyzer.process_results(*text, {}).to_json();
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = parse_arguments(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "kelvra-analyze: " << e.what() << "\n\n" << usage;
        return 2;
    }
    std::optional<kelvra::analyzer::Analyzer> analyzer;
    try {
        // The engine and the analyzer (with its pipeline's domains, and so the plug-in) are
        // made on this thread, which then owns the interpreter that the plug-in may start.
        const kelvra::engine::Engine engine(settings.engine_options);
        analyzer.emplace(engine, settings.analyzer_options);
    } catch (const std::exception& e) {
        std::cerr << "kelvra-analyze: " << e.what() << "\n";
        return 1;
    }

    std::vector<Outcome> outcomes(settings.files.size());
    const unsigned workers = std::min<size_t>(settings.threads, settings.files.size());
    if (workers <= 1) {
        for (size_t i = 0; i < settings.files.size(); ++i) outcomes[i] = analyse(*analyzer, settings.files[i]);
    } else {
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w)
            threads.emplace_back([&] {
                for (size_t i; (i = next++) < settings.files.size();) outcomes[i] = analyse(*analyzer, settings.files[i]);
            });
        for (std::thread& thread : threads) thread.join();
    }

    int status = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].failure.empty()) {
            std::cout << outcomes[i].json << '\n';
        } else {
            const std::string name = settings.files[i] == "-" ? "standard input" : settings.files[i];
            std::cerr << "kelvra-analyze: " << name << ": " << outcomes[i].failure << "\n";
            status = 1;
        }
    }
    std::cout.flush();
    return status;
}
