// Collects the engine's log messages, for tests that check what the engine says.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kelvra_sdk.h"

class LogCapture {
public:
    // Registers once per process, at the lowest level; starts an empty capture.
    LogCapture() {
        static const bool registered = [] {
            dax_api_add_logger(0, "test capture", &LogCapture::receive);
            return true;
        }();
        (void)registered;
        std::lock_guard lock(mutex());
        messages().clear();
    }

    bool contains(const std::string& part) const {
        std::lock_guard lock(mutex());
        for (const std::string& message : messages())
            if (message.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static void receive(uint16_t, const char* message) {
        std::lock_guard lock(mutex());
        messages().push_back(message);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }
};
