/*
 * Compiles one expression with PCRE2 and tests whole subjects against it. The constructor makes
 * the code, match data sized from it and a context carrying the limits, and matches() hands all
 * three to the matcher. Each call writes into the same match data, so one object must not match on
 * two threads at once.
 */
#include "uri_pattern.h"

#include <new>
#include <stdexcept>
#include <string>

namespace kel::python {
namespace {

std::string library_message(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative result means the library has no message to give, so the number stands in.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// Anchored at both ends: the whole URI must match, as with a full match, and alternatives
// are retried until one reaches the end ("a|ab" matches "ab").
constexpr uint32_t compile_options = PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF | PCRE2_DOLLAR_ENDONLY |
                                     PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                                     PCRE2_NEVER_BACKSLASH_C;

}  // namespace

uri_pattern::uri_pattern(std::string_view expression) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), compile_options,
                              &error, &offset, nullptr));
    if (!code_)
        throw std::runtime_error("regular expression error at offset " + std::to_string(offset) + ": " +
                                 library_message(error));
    data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create(nullptr));
    if (!data_ || !context_) throw std::bad_alloc();
    pcre2_set_match_limit(context_.get(), match_limit);
    pcre2_set_depth_limit(context_.get(), depth_limit);
    pcre2_set_heap_limit(context_.get(), heap_limit_kib);
}

bool uri_pattern::matches(std::string_view subject) {
    static constexpr char nothing[] = "";
    // A default-constructed view has a null pointer; an empty subject is matched through a real
    // address instead.
    const char* text = subject.data() != nullptr ? subject.data() : nothing;
    const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text), subject.size(), 0, 0,
                                   data_.get(), context_.get());
    // Only a plain mismatch is false; a limit reached throws, so it cannot pass for one.
    if (result >= 0) return true;
    if (result == PCRE2_ERROR_NOMATCH) return false;
    throw std::runtime_error("regular expression match failed: " + library_message(result));
}

}  // namespace kel::python
