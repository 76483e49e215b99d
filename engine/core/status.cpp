// Writing a status record.
#include "status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/utf8.h"

namespace kelvra_engine {

void write_status(ApiStatus* status, int32_t code, std::string_view message) noexcept {
    if (status == nullptr) return;
    status->code = code;
    try {
        std::string text = printable(message);
        size_t cut = std::min(text.size(), sizeof status->message - 1);
        // Step back over continuation bytes so that the cut never splits a character.
        if (cut < text.size())
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        std::memcpy(status->message, text.data(), cut);
        status->message[cut] = '\0';
    } catch (...) {
        std::strcpy(status->message, "out of memory while reporting a failure");
    }
}

}  // namespace kelvra_engine
