// The module functions: engine-wide services and log forwarding.
#include "bindings.h"
#include "conversion.h"
#include "exceptions.h"
#include "log_forwarding.h"
#include "sdk/client/services.h"

namespace py = pybind11;
namespace services = kelvra::engine;

namespace dax::pykelvra {

// Binds the engine-wide services as module functions. Most go straight to the service;
// compile_domain and add_logger first turn their Python arguments into C++ ones.
void bind_functions(py::module_& module) {
    module.def("get_domain_info", &services::get_domain_info);
    module.def("pipeline_expand", &services::pipeline_expand);
    module.def("pipeline_parse", &services::pipeline_parse);
    module.def("is_valid_version_format", &services::is_valid_version_format);
    module.def("compile_domain", [](const std::string& text, const py::dict& options) {
        kelvra::common::Options converted;
        try {
            // str() on a key or value may raise, and the service's own catch does not cover this
            // step, so the error is turned into exception_t here as well.
            converted = options_from_dict(options);
        } catch (const py::error_already_set& e) {
            throw exception_t(e.what());
        }
        return services::compile_domain(text, std::move(converted));
    });
    module.def("add_logger", [](uint16_t level, const std::string& name, const log_callable& callback) {
        // None becomes an empty callback: it replaces the previous logger and the trampoline is
        // still registered, but nothing is forwarded.
        services::add_logger(level, name, python_log_callback(callback));
    });
    module.def("unset_logger", &services::unset_logger);
}

}  // namespace dax::pykelvra
