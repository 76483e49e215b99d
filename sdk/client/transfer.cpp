// The growing buffer of the domain concept list.
#include "transfer.h"

#include <cstring>

#include "kelvra_sdk.h"
#include "options.h"

namespace kelvra::common {

// Asks the engine for a domain's comma-separated concept list with a 1024-byte buffer and, when
// that is refused without an error, once more at the size the engine wrote back, then splits the
// text into names.
std::vector<std::string> get_domain_concepts(const std::string& name) {
    std::string buffer(1024, '\0');
    int size = 1024;
    ApiStatus status = fresh_status();
    if (!dax_api_get_domain_concept_list(name.c_str(), buffer.data(), &size, &status)) {
        check_status(status);
        buffer.resize(static_cast<size_t>(std::max(size, 0)));
        if (!dax_api_get_domain_concept_list(name.c_str(), buffer.data(), &size, &status)) {
            static const char refusal[] = "cannot allocate buffer for domain groups";
            // The second refusal is recorded as a status, so the check_status below reports it
            // like an engine failure; sizeof also copies the closing NUL.
            status.code = 3;
            std::memcpy(status.message, refusal, sizeof refusal);
        }
    }
    buffer.resize(static_cast<size_t>(std::max(size, 0)));
    check_status(status);
    return split_on_commas(buffer);
}

}  // namespace kelvra::common
