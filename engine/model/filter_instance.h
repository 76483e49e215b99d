// A filter: a set of concept URIs; processing a result keeps the concepts it names and
// takes the others out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "analysis/analysis_result.h"
#include "core/registry.h"

namespace kelvra_engine {

class FilterInstance : public EngineObject {
public:
    // `concepts`: URIs separated by ','; blanks around each are dropped, and so are empty
    // pieces, so a URI can hold neither a comma nor blanks at its ends. Throws ApiError
    // (invalid_argument) for text that is not UTF-8.
    explicit FilterInstance(std::string_view concepts);

    size_t size() const { return uris_.size(); }
    bool keeps(std::string_view uri) const { return uris_.find(uri) != uris_.end(); }

    // The URIs sorted bytewise and separated by ',': the text it was built from, normalised.
    const std::string& info() const { return info_; }

    // Marks deleted every concept of the result that the set does not name; an empty set
    // takes them all out. Returns how many it took out.
    size_t process(AnalysisResult& result) const;

private:
    // Lookup by string_view without building a string per concept.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> uris_;
    std::string info_;
};

}  // namespace kelvra_engine
