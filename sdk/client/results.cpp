// The client's owner of one analysis result.
#include "results.h"

namespace kelvra::analyzer {

Results::Results() : Object(nullptr) {}

Results::Results(void* result, const common::Object& analyzer, const common::Object& engine)
    : Object(result), analyzer_(analyzer), engine_(engine) {}

Results::Results(const Results& other)
    : Object(other), analyzer_(other.analyzer_), engine_(other.engine_) {}

Results::Results(Results&& other) noexcept
    : Object(std::move(other)),
      analyzer_(std::move(other.analyzer_)),
      engine_(std::move(other.engine_)),
      language_cache_(std::move(other.language_cache_)),
      id_cache_(std::move(other.id_cache_)) {}

}  // namespace kelvra::analyzer
