// kelvra-analyze: analyses files or standard input with a pipeline and prints each result as
// one line of JSON. A native host: it links the engine alone, and when a domain's rules call
// Python, the engine's plug-in starts the interpreter in this process, without Python's
// signal handlers: SIGINT and SIGPIPE end it as they end any program.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "sdk/client/analyzer.h"
#include "sdk/client/engine.h"

namespace {

using kelvra::common::Options;

constexpr int output_closed = 128 + SIGPIPE;  // as a shell shows a program that SIGPIPE ended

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
    "Exit status: 0 when every document was analysed, 1 when one failed (a FILE that cannot be\n"
    "read, a folder among them) or the output could not be written, 2 for bad usage. Ctrl-C\n"
    "and a closed output end it as their signals end any program (130 and 141 in a shell).\n";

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

std::string reason(int error) { return std::generic_category().message(error); }

// Waits until `fd`, which a caller left non-blocking, can be read or written.
void await_ready(int fd, short events) {
    pollfd ready{fd, events, 0};
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) continue;
}

// The whole of a file, or of standard input for "-". Whatever can be opened is read (a FIFO
// named is read like standard input), but a read that fails (a folder, an I/O error) is a
// failure, never an empty or a cut document.
std::optional<std::string> read_input(const std::string& file, std::string& failure) {
    const bool standard_input = file == "-";
    const int fd = standard_input ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = "cannot open it: " + reason(errno);
        return std::nullopt;
    }
    std::string text;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            text.append(buffer.data(), static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            await_ready(fd, POLLIN);
        } else if (errno != EINTR) {
            failure = "cannot read it: " + reason(errno);
            break;
        }
    }
    if (!standard_input) close(fd);
    if (!failure.empty()) return std::nullopt;
    return text;
}

// Writes all of `text` to standard output: 0, or the errno of the write that failed.
int write_output(std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = write(STDOUT_FILENO, text.data(), text.size());
        if (wrote >= 0) {
            text.remove_prefix(static_cast<size_t>(wrote));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            await_ready(STDOUT_FILENO, POLLOUT);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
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
        if (!outcomes[i].failure.empty()) {
            const std::string name = settings.files[i] == "-" ? "standard input" : settings.files[i];
            std::cerr << "kelvra-analyze: " << name << ": " << outcomes[i].failure << "\n";
            status = 1;
            continue;
        }
        outcomes[i].json += '\n';
        if (const int error = write_output(outcomes[i].json)) {
            // A reader that went (as `| head` does) ends the run quietly, as SIGPIPE would
            // had it not been ignored; any other failure must not pass for success.
            if (error == EPIPE) return output_closed;
            std::cerr << "kelvra-analyze: standard output: " << reason(error) << "\n";
            return 1;
        }
    }
    return status;
}
