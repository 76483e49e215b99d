// SDK entry points: what the domains on the search path annotate, without an engine.
#include "core/api_call.h"
#include "core/utf8.h"
#include "kelvra_sdk.h"
#include "services/domain_files.h"

using namespace kelvra_engine;

extern "C" {

// Finds the named domain's file on the search path and writes the concept names it lists into the
// caller's buffer as one comma-separated text.
bool dax_api_get_domain_concept_list(const char* name, char* buffer, int* size, ApiStatus* status) {
    return fit_buffer("dax_api_get_domain_concept_list", buffer, size, status, [&] {
        if (name == nullptr) throw ApiError(invalid_argument, "null domain name");
        // With an empty option value the path is just the KELVRA_DOMAIN_PATH folders followed by
        // the bundled ones.
        const auto file = find_domain_file(name, domain_search_path(""));
        if (!file)
            throw ApiError(invalid_argument, "domain \"" + printable(name) +
                                                 "\" not found on the domain search path");
        std::string list;
        for (const std::string& concept_name : read_domain_concepts(*file)) {
            // Concepts a and b give "a,b"; a domain without concepts gives the empty text, not an
            // error.
            if (!list.empty()) list += ',';
            list += concept_name;
        }
        return list;
    });
}

}  // extern "C"
