// The client's owner of one analysis result, and of the analyzer and engine behind it.
#pragma once

#include <cstdint>
#include <string>

#include "handle.h"

namespace kelvra::analyzer {

class Results : public common::Object {
public:
    // The empty result: adopts the null handle, holds no analyzer and no engine.
    Results();
    // Adopts `result` fresh from an analysis, then takes one reference each to the analyzer
    // and the engine that made it, so they live as long as the result.
    Results(void* result, const common::Object& analyzer, const common::Object& engine);
    // Another owner of the same engine result; its caches start empty.
    Results(const Results& other);
    Results(Results&& other) noexcept;

    // "" for the empty result, without asking the engine.
    std::string to_json() const;
    std::string metadata() const;
    std::string internal_annotations() const;

    // Asked once and kept; an empty answer is asked again next time.
    std::string language();
    std::string id();

    // Concept handles belong to the engine result; they are neither freed nor read here.
    void* get_concept(uint32_t begin, uint32_t end, const std::string& uri, bool flag) const;
    void* add_concept(uint32_t begin, uint32_t end, const std::string& uri, bool flag) const;
    void remove_pos(uint32_t begin, uint32_t end, const std::string& pos, bool flag) const;
    uint32_t get_byte_offset(uint32_t offset) const;

    const common::Object& analyzer_reference() const { return analyzer_; }
    const common::Object& engine_reference() const { return engine_; }

private:
    common::Object analyzer_;
    common::Object engine_;
    std::string language_cache_;
    std::string id_cache_;
};

}  // namespace kelvra::analyzer
