// The client's owner of one analyzer: document texts in, analysis results out.
#pragma once

#include <string>

#include "callable.h"
#include "engine.h"
#include "handle.h"
#include "options.h"
#include "results.h"

namespace kelvra::analyzer {

class Analyzer : public common::Object, public common::CallableInterface {
public:
    Analyzer(const engine::Engine& engine, common::Options options);
    Analyzer(const Analyzer& other) = default;
    Analyzer(Analyzer&& other) = default;

    const common::Options& options() const { return options_; }

    // Analyses an existing result again, in place: the returned copy and every other
    // owner see the new analysis.
    Results process(Results results) override;
    // The text may hold any bytes; `options` are for this analysis only.
    Results process_results(const std::string& text, common::Options options) override;
    // At most 500 bytes; a longer name is refused with "analyzer filename to big.".
    std::string filename() const;

private:
    engine::Engine engine_;
    common::Options options_;
};

}  // namespace kelvra::analyzer
