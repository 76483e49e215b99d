// Where compiled domains live: "<name>.kdom" files on the domain search path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra_engine {

// The folders searched, in order: those of the engine option (separated by ':'), those
// of the environment variable KELVRA_DOMAIN_PATH, and the domains bundled with the library.
std::vector<std::string> domain_search_path(std::string_view option_value);

// The folder of the bundled domains, beside the engine library.
std::string bundled_domain_folder();

// Refuses names that could reach outside the search path (separators, "..", empty).
void check_domain_name(std::string_view name);

// The first "<name>.kdom" on the path, if any.
std::optional<std::string> find_domain_file(std::string_view name,
                                            const std::vector<std::string>& path);

// The concept names a compiled domain annotates, in the file's order.
std::vector<std::string> read_domain_concepts(const std::string& file);

}  // namespace kelvra_engine
