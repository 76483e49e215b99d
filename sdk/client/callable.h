// The interface of engine objects that process analysis results.
#pragma once

#include <string>

#include "options.h"
#include "results.h"

namespace kelvra::common {

class CallableInterface {
public:
    // Runs this object over an existing result; the engine changes it in place.
    virtual analyzer::Results process(analyzer::Results results) = 0;
    // Analyses a text; objects that cannot give the empty result.
    virtual analyzer::Results process_results(const std::string& text, Options options);
    virtual ~CallableInterface() = default;
};

inline analyzer::Results CallableInterface::process_results(const std::string&, Options) {
    return analyzer::Results();
}

}  // namespace kelvra::common
