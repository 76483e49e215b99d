// What the SDK entry points' arguments name: objects by handle, texts by pointer and length.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "analysis/analysis_result.h"
#include "core/api_error.h"
#include "core/registry.h"
#include "model/analyzer_instance.h"
#include "model/engine_instance.h"
#include "model/filter_instance.h"
#include "model/lid_instance.h"

namespace kelvra_engine {

inline std::shared_ptr<EngineInstance> engine_of(void* handle) {
    return Registry::instance().get<EngineInstance>(handle, ObjectKind::engine);
}

inline std::shared_ptr<AnalyzerInstance> analyzer_of(void* handle) {
    return Registry::instance().get<AnalyzerInstance>(handle, ObjectKind::analyzer);
}

inline std::shared_ptr<AnalysisResult> result_of(void* handle) {
    return Registry::instance().get<AnalysisResult>(handle, ObjectKind::result);
}

inline std::shared_ptr<FilterInstance> filter_of(void* handle) {
    return Registry::instance().get<FilterInstance>(handle, ObjectKind::filter);
}

inline std::shared_ptr<LidInstance> lid_of(void* handle) {
    return Registry::instance().get<LidInstance>(handle, ObjectKind::lid);
}

inline std::shared_ptr<SectionResult> section_of(void* handle) {
    return Registry::instance().get<SectionResult>(handle, ObjectKind::section);
}

// A text given as pointer and byte length; null is the empty text only with length 0.
inline std::string_view text_argument(const char* text, size_t length) {
    if (text == nullptr && length > 0)
        throw ApiError(invalid_argument, "null text with a length of " + std::to_string(length));
    return text == nullptr ? std::string_view() : std::string_view(text, length);
}

// A NUL-terminated text; null is refused, naming what it should have been.
inline std::string_view text_argument(const char* text, const char* what) {
    if (text == nullptr) throw ApiError(invalid_argument, std::string("null ") + what);
    return text;
}

}  // namespace kelvra_engine
