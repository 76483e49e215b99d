// Where the engine library is installed.
#include "library_folder.h"

#include <dlfcn.h>

#include <filesystem>

namespace kelvra_engine {

std::string library_folder() {
    // Never destroyed: threads still analysing at exit read it during static destruction.
    static const std::string& folder = *new std::string([] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&library_folder), &info) == 0 || info.dli_fname == nullptr)
            return std::string();
        // Lexically normal: a host that found us through "bin/../" names the same folder.
        return std::filesystem::absolute(info.dli_fname).lexically_normal().parent_path().string();
    }());
    return folder;
}

std::string model_folder() { return library_folder() + "/models"; }

}  // namespace kelvra_engine
