// The client's owner of one filter: a set of concept names that a result is reduced to.
#pragma once

#include <set>
#include <string>

#include "handle.h"
#include "results.h"

namespace kelvra::filter {

class Filter : public common::Object {
public:
    // The names sorted and joined with ",": "b", "a" give the filter text "a,b".
    explicit Filter(const std::set<std::string>& concepts);
    // A filter text as `info()` gives it, passed to the library unchanged.
    explicit Filter(const std::string& text);
    Filter(const Filter& other) = default;
    Filter(Filter&& other) = default;

    // The engine filters the result in place: the returned copy and every other owner see it.
    analyzer::Results process(analyzer::Results results);
    // The filter text; "" when the library gives none.
    std::string info() const;
};

}  // namespace kelvra::filter
