// kelvra_compile: rule files into a domain file, as dax_api_compile_domain does it.
//
//   kelvra_compile --output people.kdom [--name people] people.rules [more.rules ...]
//
// Prints the summary JSON; a compile error prints its JSON document on standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/api_error.h"
#include "rules/domain_compiler.h"

using namespace kelvra_engine;

int main(int argc, char** argv) {
    OptionMap options;
    std::string sources;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--output") == 0 && valued) {
            options["output"] = argv[++i];
        } else if (std::strcmp(argv[i], "--name") == 0 && valued) {
            options["name"] = argv[++i];
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s --output FILE.kdom [--name NAME] RULES...\n", argv[0]);
            return 2;
        } else {
            if (!sources.empty()) sources += ':';
            sources += argv[i];
        }
    }
    options["source"] = sources;
    try {
        std::printf("%s\n", rules::compile_domain(options).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
