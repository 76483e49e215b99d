// Finding, loading and initialising the Python plug-in.
#include "plugin_library.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_error.h"
#include "core/library_folder.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kelvra_engine {
namespace {

namespace fs = std::filesystem;

// The file names of the libpython of the Python version the plug-in is built for.
constexpr const char* python_soname = "libpython" KELVRA_PYTHON_VERSION ".so.1.0";
constexpr const char* python_development_name = "libpython" KELVRA_PYTHON_VERSION ".so";

// "_kelvra_plugin.so" or "_kelvra_plugin.<platform tag>.so", as Python names extension modules.
bool is_plugin_file_name(std::string_view name) {
    constexpr std::string_view stem = "_kelvra_plugin";
    return name.starts_with(stem) && name.ends_with(".so") &&
           (name.size() == stem.size() + 3 || name[stem.size()] == '.');
}

std::string dl_failure() {
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}

// An image of the plug-in that the process has loaded already (a Python host that imported
// it): the engine must use that very image, whose thread-local match context the Python
// classes read.
std::string loaded_plugin_image() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name == nullptr || *info->dlpi_name == '\0') return 0;
            const std::string path = info->dlpi_name;
            if (!is_plugin_file_name(fs::path(path).filename().string())) return 0;
            *static_cast<std::string*>(data) = path;
            return 1;
        },
        &found);
    return found;
}

// The plug-in installed beside the engine: in the engine's folder or its parent (a Python
// package puts the engine in "kelvra/" and the module beside that folder).
std::string installed_plugin() {
    const fs::path engine_folder = library_folder();
    for (const fs::path& folder : {engine_folder, engine_folder.parent_path()}) {
        std::vector<std::string> candidates;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.is_regular_file(error) && is_plugin_file_name(entry.path().filename().string()))
                candidates.push_back(entry.path().string());
        if (!candidates.empty()) return *std::min_element(candidates.begin(), candidates.end());
    }
    return {};
}

std::string setting(const OptionMap& options, const char* option, const char* variable) {
    if (const auto found = options.find(option); found != options.end() && !found->second.empty())
        return found->second;
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// The libpython of the Python installation the engine is installed into, when it has one:
// the engine lives in <prefix>/lib/python3.X/site-packages/kelvra, and a virtual
// environment's <prefix>/pyvenv.cfg names its base installation's bin folder as `home`.
std::vector<fs::path> installation_python_libraries() {
    const fs::path site_packages = fs::path(library_folder()).parent_path();
    const fs::path prefix = site_packages.parent_path().parent_path().parent_path();
    if (site_packages.filename() != "site-packages" || prefix.empty()) return {};
    fs::path base = prefix;
    std::ifstream configuration(prefix / "pyvenv.cfg");
    for (std::string line; std::getline(configuration, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::erase_if(key, [](char c) { return c == ' ' || c == '\t'; });
        if (key != "home") continue;
        const std::size_t start = line.find_first_not_of(" \t", equals + 1);
        const std::size_t end = line.find_last_not_of(" \t\r");
        if (start != std::string::npos) base = fs::path(line.substr(start, end + 1 - start)).parent_path();
        break;
    }
    return {base / "lib" / python_soname, base / "lib" / python_development_name};
}

// A native host: Python's symbols must be global before the plug-in (and the compiled
// modules of Python's own library) can resolve them. A library named by the option or the
// variable is the only one tried; otherwise the installation's, then the loader's search.
void make_python_available(const OptionMap& options) {
    if (dlsym(RTLD_DEFAULT, "Py_IsInitialized") != nullptr) return;
    const auto loaded = [](const std::string& library) {
        if (dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) return false;
        log(log_info, "loaded the Python library " + printable(library));
        return true;
    };
    if (const std::string named = setting(options, "python_library", "KELVRA_PYTHON_LIBRARY"); !named.empty()) {
        if (!loaded(named))
            throw ApiError(runtime_failure, "the Python library " + printable(named) +
                                                " cannot be loaded for the Python plug-in: " + dl_failure());
        return;
    }
    std::string tried;
    for (const fs::path& library : installation_python_libraries()) {
        std::error_code error;
        if (!fs::exists(library, error)) {
            tried += printable(library.string()) + " (no such file); ";
            continue;
        }
        if (loaded(library.string())) return;
        tried += dl_failure() + "; ";
    }
    if (loaded(python_soname)) return;
    tried += dl_failure();
    throw ApiError(runtime_failure,
                   "no Python library can be loaded for the Python plug-in (tried " + tried +
                       "); name one with the engine option python_library or KELVRA_PYTHON_LIBRARY");
}

kelvra::plugins::API* load(const OptionMap& options) {
    std::string path = loaded_plugin_image();
    const bool already_loaded = !path.empty();
    if (!already_loaded) path = setting(options, "plugin_path", "KELVRA_PLUGIN_PATH");
    if (path.empty()) path = installed_plugin();
    if (path.empty())
        throw ApiError(runtime_failure, "the Python plug-in _kelvra_plugin is not installed beside the engine in " +
                                            printable(library_folder()) +
                                            "; name it with the engine option plugin_path or KELVRA_PLUGIN_PATH");
    std::error_code error;
    if (!fs::exists(path, error))
        throw ApiError(runtime_failure, "the Python plug-in " + printable(path) + " does not exist");
    make_python_available(options);
    // Never closed: the image holds thread-local data and may be Python's module as well.
    void* image = dlopen(path.c_str(), RTLD_NOW | (already_loaded ? RTLD_NOLOAD : 0));
    if (image == nullptr)
        throw ApiError(runtime_failure, "the Python plug-in " + printable(path) + " cannot be loaded: " + dl_failure());
    auto* plugin = static_cast<kelvra::plugins::API*>(dlsym(image, "plugin"));
    if (plugin == nullptr)
        throw ApiError(runtime_failure, "the Python plug-in " + printable(path) + " has no object \"plugin\"");
    const std::string configuration =
        nlohmann::json(options).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    plugin->initialize(configuration.c_str());
    log(log_info, "loaded the Python plug-in " + printable(path));
    return plugin;
}

std::atomic<bool> exiting{false};

void note_exit() { exiting.store(true); }

}  // namespace

bool python_plugin_usable() noexcept { return !exiting.load(std::memory_order_relaxed); }

kelvra::plugins::API& python_plugin(const OptionMap& options) {
    static std::mutex mutex;
    static kelvra::plugins::API* plugin = nullptr;
    std::lock_guard lock(mutex);
    if (plugin == nullptr) {
        try {
            plugin = load(options);
            // Registered after the plug-in's static objects were made, so run before they
            // are destroyed.
            std::atexit(note_exit);
        } catch (const ApiError& e) {
            log(log_error, e.what());
            throw;
        }
    }
    return *plugin;
}

}  // namespace kelvra_engine
