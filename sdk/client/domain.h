// The client's owner of one domain loaded into an engine: a rule set that annotates results.
#pragma once

#include <string>

#include "callable.h"
#include "engine.h"
#include "handle.h"
#include "options.h"
#include "results.h"

namespace kelvra::domain {

class Domain : public common::Object, public common::CallableInterface {
public:
    // Loads the named domain with the options (sent without the name); the kept options
    // then hold "name" = `name`, whatever the caller gave under that key.
    Domain(const engine::Engine& engine, const std::string& name, common::Options options);
    Domain(const Domain& other) = default;
    Domain(Domain&& other) = default;

    const common::Options& options() const { return options_; }

    // The engine annotates the result in place: the returned copy and every other owner see it.
    analyzer::Results process(analyzer::Results results) override;
    // The library's text, valid until the next library call on this thread; null when the
    // domain has no handle (no call is made) or the library gives none.
    const char* info() const;
    // At most 500 bytes; a longer name is refused with "domain filename to big.".
    std::string filename() const;

private:
    common::Options options_;
    engine::Engine engine_;
};

}  // namespace kelvra::domain
