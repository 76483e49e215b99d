// A result's sentences, tokens and concepts as packed records, for readers that take the
// whole result at once (the layout is described at dax_api_get_result_tables).
#pragma once

#include <string>

#include "document.h"

namespace kelvra_engine {

std::string result_tables(const Document& document);

}  // namespace kelvra_engine
