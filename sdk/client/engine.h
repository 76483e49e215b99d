// The client's owner of one engine instance.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "handle.h"
#include "options.h"

namespace kelvra::engine {

class Engine : public common::Object {
public:
    explicit Engine(common::Options options);
    // Analyzers, domains and identifiers keep such a copy: one more engine reference.
    Engine(const Engine& other) = default;
    Engine(Engine&& other) = default;

    const common::Options& options() const { return options_; }

    // At most 512 bytes of the engine's value for `key` (taken up to its first NUL).
    std::string property(const std::string& key) const;
    // A JSON string passes its text; any other value passes its compact JSON.
    bool purge(const nlohmann::json& what) const;
    std::string info() const;
    std::string languages() const;
    bool release_domain(const std::string& name) const;

private:
    common::Options options_;
};

}  // namespace kelvra::engine
