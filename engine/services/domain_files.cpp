// Where compiled domains live.
#include "domain_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/api_error.h"
#include "core/library_folder.h"
#include "core/status.h"
#include "core/untrusted_json.h"
#include "core/utf8.h"
#include "rules/domain_format.h"

namespace kelvra_engine {
namespace {

// Builds the list of folders that hold compiled domains, finds a domain's file in it by name and
// reads the concept names out of that file. Folder order is precedence: the option's folders come
// first, then the environment's, then the bundled one, and the first match wins. Names are checked
// before they are joined to a folder, so a lookup stays within the listed folders' direct entries.
void append_folders(std::vector<std::string>& path, std::string_view folders) {
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // Empty pieces are dropped, so "a::b:" gives a and b; an empty folder would otherwise mean
        // the current directory.
        if (!folder.empty()) path.emplace_back(folder);
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string bundled_domain_folder() {
    const std::string library = library_folder();
    // An unknown library folder stays empty, because joining "domains" to it would give a path
    // relative to the current directory.
    return library.empty() ? library : (std::filesystem::path(library) / "domains").string();
}

std::vector<std::string> domain_search_path(std::string_view option_value) {
    std::vector<std::string> path;
    append_folders(path, option_value);
    if (const char* variable = std::getenv("KELVRA_DOMAIN_PATH")) append_folders(path, variable);
    if (std::string bundled = bundled_domain_folder(); !bundled.empty()) path.push_back(bundled);
    return path;
}

void check_domain_name(std::string_view name) {
    // Refusing a leading dot covers ".." and hidden files in one test. The colon is refused along
    // with the slashes.
    const bool plain = !name.empty() && name.front() != '.' &&
                       name.find_first_of("/\\:") == std::string_view::npos &&
                       name.find('\0') == std::string_view::npos;
    if (!plain)
        throw ApiError(invalid_argument, "invalid domain name \"" + printable(name) +
                                             "\": a name has no path separators and does not "
                                             "start with a dot");
}

std::optional<std::string> find_domain_file(std::string_view name,
                                            const std::vector<std::string>& path) {
    check_domain_name(name);
    for (const std::string& folder : path) {
        std::filesystem::path file = std::filesystem::path(folder) / (std::string(name) + ".kdom");
        // Passing an error code keeps is_regular_file from throwing, so a folder that is missing
        // or cannot be entered just counts as no match and the search goes on.
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) return file.string();
    }
    return std::nullopt;
}

std::vector<std::string> read_domain_concepts(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened shows up here, since the failed open leaves the stream in a
    // failed state.
    if (!in) throw ApiError(runtime_failure, "cannot read domain file " + file);
    nlohmann::json domain;
    try {
        domain = parse_untrusted_json<nlohmann::json>(text.str(), rules::deepest_domain_file_nesting);
    } catch (const std::runtime_error& e) {
        throw ApiError(runtime_failure, "domain file " + file + " is damaged: " + e.what());
    }
    std::vector<std::string> concepts;
    // On a document that is not an object find returns end, so a top-level array is reported as
    // listing no concepts instead of raising a type error.
    const auto listed = domain.find("concepts");
    if (listed == domain.end() || !listed->is_array())
        throw ApiError(runtime_failure, "domain file " + file + " lists no concepts");
    // Entries that are not strings are skipped: ["a", 3, "b"] gives a and b.
    for (const auto& concept_name : *listed)
        if (concept_name.is_string()) concepts.push_back(concept_name.get<std::string>());
    return concepts;
}

}  // namespace kelvra_engine
