// Where the engine library is installed: its data (lexicons, bundled domains) sits beside it.
#pragma once

#include <string>

namespace kelvra_engine {

std::string library_folder();

}  // namespace kelvra_engine
