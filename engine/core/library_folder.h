// Where the engine library is installed: its data (lexicons, models, bundled domains) sits beside it.
#pragma once

#include <string>

namespace kelvra_engine {

std::string library_folder();

// The trained models' default folder, beside the library.
std::string model_folder();

}  // namespace kelvra_engine
