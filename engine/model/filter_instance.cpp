// A filter over concept URIs.
#include "filter_instance.h"

#include <algorithm>
#include <vector>

#include "core/api_error.h"
#include "core/utf8.h"
#include "text/lists.h"

namespace kelvra_engine {

// Rejects bad UTF-8 before anything is stored, then gathers the pieces in a set, so a URI listed
// twice counts once.
FilterInstance::FilterInstance(std::string_view concepts) {
    if (const size_t bad = first_invalid_utf8(concepts); bad != std::string_view::npos)
        throw ApiError(invalid_argument,
                       "filter concepts are not valid UTF-8: invalid byte at offset " +
                           std::to_string(bad));
    const std::vector<std::string_view> listed = split_list(concepts, ',');
    uris_.reserve(listed.size());
    uris_.insert(listed.begin(), listed.end());
    // The views point into the set's own strings, which stay put because the set is not changed
    // again. Sorting hides its unspecified iteration order.
    std::vector<std::string_view> sorted(uris_.begin(), uris_.end());
    std::sort(sorted.begin(), sorted.end());
    // Starts at one comma per URI, one more than needed: "b, a,b" reserves 4 bytes for "a,b".
    size_t length = sorted.size();
    for (const std::string_view uri : sorted) length += uri.size();
    info_.reserve(length);
    for (const std::string_view uri : sorted) {
        if (!info_.empty()) info_ += ',';
        info_ += uri;
    }
}

size_t FilterInstance::process(AnalysisResult& result) const {
    return result.keep_concepts([this](std::string_view uri) { return keeps(uri); });
}

}  // namespace kelvra_engine
