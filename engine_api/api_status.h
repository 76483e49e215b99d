// The status record that every SDK call but the logger registration fills in.
#pragma once

#include <cstdint>

extern "C" {

struct ApiStatus {
    int32_t code;       // 0 on success; 1 to 5 name the kind of failure
    char message[1024]; // NUL-terminated text, written only on failure
};

}  // extern "C"
