// Writing a status record.
#include "status.h"

#include <cstring>
#include <string>

#include "utf8.h"

namespace kelvra_engine {

// Fills a caller's status record without ever throwing: the code is stored first, then the message
// is escaped and only afterwards cut to the field, and a failure while building it leaves a fixed
// text.
void write_status(ApiStatus* status, int32_t code, std::string_view message) noexcept {
    if (status == nullptr) return;
    status->code = code;
    try {
        std::string text = printable(message);
        const std::string_view kept = utf8_prefix(text, sizeof status->message - 1);
        std::memcpy(status->message, kept.data(), kept.size());
        status->message[kept.size()] = '\0';
    } catch (...) {
        std::strcpy(status->message, "out of memory while reporting a failure");
    }
}

}  // namespace kelvra_engine
