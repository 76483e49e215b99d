// Sentences and tokens of a text.
#include "segmenter.h"

#include <map>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "core/api_error.h"
#include "case_folding.h"
#include "token_rules.h"

namespace kelvra_engine {
namespace {

struct Iterators {
    std::unique_ptr<icu::BreakIterator> words;
    std::unique_ptr<icu::BreakIterator> sentences;
};

// Building an iterator loads its rules; each thread keeps one pair per language.
Iterators& iterators_for(const Language& language) {
    thread_local std::map<std::string_view, Iterators> cache;
    Iterators& iterators = cache[language.name];
    if (!iterators.words) {
        UErrorCode status = U_ZERO_ERROR;
        const std::string code(language.iso_code);
        // Abbreviations are kept inside their sentence by keeps_sentence_open(), not by the
        // boundary rules' filter: that one matches the end of any word ("Lehrer." as "r.").
        const icu::Locale locale(code.c_str());
        iterators.words.reset(icu::BreakIterator::createWordInstance(locale, status));
        iterators.sentences.reset(icu::BreakIterator::createSentenceInstance(locale, status));
        if (U_FAILURE(status) || !iterators.words || !iterators.sentences) {
            iterators = {};
            throw ApiError(runtime_failure, std::string("cannot load the boundary rules for ") +
                                                std::string(language.name) + ": " +
                                                u_errorName(status));
        }
    }
    return iterators;
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// What a segment that the word rules do not call a word or number is: nothing for
// white space and controls, else punctuation or a symbol by its first character.
bool classify_other(std::string_view text, int32_t begin, Shape& shape) {
    UChar32 c;
    int32_t offset = begin;
    U8_NEXT(text.data(), offset, static_cast<int32_t>(text.size()), c);
    if (c < 0 || u_isUWhiteSpace(c)) return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE: return false;
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL: shape = Shape::symbol; return true;
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK: shape = Shape::symbol; return true;
        default:
            shape = u_ispunct(c) ? Shape::punctuation : Shape::word;
            return true;
    }
}

// "...; i think so. then we left": a full stop between spaces and a word written small.
bool ends_lower_case_sentence(std::string_view before, std::string_view current, Shape shape) {
    if (shape != Shape::word || (before != "." && before != "?" && before != "!")) return false;
    return !starts_upper(current);
}

std::string_view literal(std::string_view text, const TokenSpan& token) {
    return text.substr(token.byte_begin, token.byte_end - token.byte_begin);
}

// Closing quotation marks that do not open one: at a sentence's start they close the one
// before. German opens with "»" as often as it closes with it.
bool closing_quote(std::string_view token, const Language& language) {
    return token == "''" || token == "\u201D" || token == "\u2019\u2019" ||
           (token == "\u00BB" && language.name != "german");
}

// A sentence ends where the boundary rules say, unless the token before is an abbreviation
// or the token after a closing quotation mark on the same line; in text written without
// capitals, it also ends at a full stop, question or exclamation mark before a word written
// small.
void group_sentences(std::string_view text, const Language& language, icu::BreakIterator& sentences,
                     Segmentation& result) {
    const std::vector<TokenSpan>& tokens = result.tokens;
    sentences.first();
    int32_t sentence_end = sentences.next();
    uint32_t first = 0;
    bool after_quote = false;  // the boundary moved past a closing quotation mark
    for (uint32_t k = 0; k < tokens.size(); ++k) {
        bool boundary = after_quote;
        after_quote = false;
        while (sentence_end != icu::BreakIterator::DONE &&
               tokens[k].byte_begin >= static_cast<uint32_t>(sentence_end)) {
            boundary = true;
            sentence_end = sentences.next();
        }
        if (k == first) continue;
        const std::string_view before = literal(text, tokens[k - 1]);
        const std::string_view current = literal(text, tokens[k]);
        const std::string_view gap =
            text.substr(tokens[k - 1].byte_end, tokens[k].byte_begin - tokens[k - 1].byte_end);
        const bool same_line = gap.find_first_of("\n\r") == std::string_view::npos;
        if (boundary && same_line && keeps_sentence_open(before, language)) boundary = false;
        if (boundary && same_line && closing_quote(current, language)) {
            boundary = false;
            after_quote = true;
        }
        if (!boundary && !gap.empty() && ends_lower_case_sentence(before, current, tokens[k].shape))
            boundary = true;
        if (boundary) {
            result.sentences.push_back({first, k - first});
            first = k;
        }
    }
    if (first < tokens.size())
        result.sentences.push_back({first, static_cast<uint32_t>(tokens.size()) - first});
}

}  // namespace

Segmentation segment(std::string_view text, const Language& language) {
    Segmentation result;
    if (text.empty()) return result;
    Iterators& iterators = iterators_for(language);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    iterators.words->setText(utext.get(), status);
    iterators.sentences->setText(utext.get(), status);
    if (U_FAILURE(status))
        throw ApiError(runtime_failure, std::string("cannot segment the text: ") + u_errorName(status));

    // The boundary rules' segments first, then the language's tokens made of them.
    std::vector<TokenSpan> segments;
    segments.reserve(text.size() / 5);
    icu::BreakIterator& words = *iterators.words;
    int32_t begin = words.first();
    for (int32_t end = words.next(); end != icu::BreakIterator::DONE; begin = end, end = words.next()) {
        const int32_t rule = words.getRuleStatus();
        Shape shape;
        if (rule >= UBRK_WORD_LETTER) shape = Shape::word;
        else if (rule >= UBRK_WORD_NUMBER) shape = Shape::number;
        else if (!classify_other(text, begin, shape)) continue;
        segments.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end), shape});
    }
    result.tokens.reserve(segments.size());
    apply_token_rules(text, language, segments, result.tokens);
    group_sentences(text, language, *iterators.sentences, result);
    return result;
}

}  // namespace kelvra_engine
