// The regular expressions of range searches: a concept's whole URI against an expression.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kel::python {

// Compiled anew for every search. A backtracking matcher with limits on its steps, depth
// and memory: a pattern that would take minutes, or a URI that would exhaust the stack,
// ends in an error instead. The grammar is the common ECMAScript one (`\u0041`, `[]`,
// backreferences to unset groups as in ECMAScript); a pattern may be any UTF-8 text.
class uri_pattern {
public:
    // Throws std::runtime_error with the library's message when the expression does not compile.
    explicit uri_pattern(std::string_view expression);
    uri_pattern(const uri_pattern&) = delete;
    uri_pattern& operator=(const uri_pattern&) = delete;

    // Whether the whole subject matches. Throws std::runtime_error with the library's
    // message when matching fails (a limit reached, a subject that is not UTF-8).
    bool matches(std::string_view subject);

    // Per subject: steps, nested backtracking and memory of the matcher. URIs of a hundred
    // thousand characters match; a pattern that backtracks without end stops in milliseconds.
    static constexpr uint32_t match_limit = 1'000'000;
    static constexpr uint32_t depth_limit = 1'000'000;
    static constexpr uint32_t heap_limit_kib = 64 * 1024;

private:
    struct free_code {
        void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
    };
    struct free_match_data {
        void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
    };
    struct free_match_context {
        void operator()(pcre2_match_context* context) const noexcept { pcre2_match_context_free(context); }
    };

    std::unique_ptr<pcre2_code, free_code> code_;
    std::unique_ptr<pcre2_match_data, free_match_data> data_;
    std::unique_ptr<pcre2_match_context, free_match_context> context_;
};

}  // namespace kel::python
