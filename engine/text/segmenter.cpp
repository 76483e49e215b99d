// Sentences and tokens of a text.
#include "segmenter.h"

#include <algorithm>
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

// "Il", "L'": a capital first and no other letter in upper case.
bool capitalised(std::string_view word) {
    // Most words the grouper asks about start small: no decoding for those.
    if (word.empty() || (word[0] >= 'a' && word[0] <= 'z') || !starts_upper(word)) return false;
    int32_t offset = 0;
    U8_FWD_1(word.data(), offset, static_cast<int32_t>(word.size()));
    return !all_upper(word.substr(static_cast<size_t>(offset)));
}

// ".", "...", "?!", "!!!!", "…": what ends a sentence.
bool terminal(std::string_view token) {
    return token == "\u2026" || (!token.empty() && token.find_first_not_of(".!?") == std::string_view::npos);
}

// Closing quotation marks that do not open one: at a sentence's start they close the one
// before. German opens with "»" as often as it closes with it.
bool closing_quote(std::string_view token, const Language& language) {
    return token == "''" || token == "\u201D" || token == "\u2019\u2019" ||
           (token == "\u00BB" && language.name != "german");
}

// Marks that only open a quotation (Dutch ",,", German "„" and "»", "«" elsewhere, "“"
// outside German, where it closes).
bool opening_quote(std::string_view token, const Language& language) {
    if (token == ",," || token == "\u201E" || token == "``") return true;
    if (language.name == "german") return token == "\u00BB";
    return token == "\u00AB" || token == "\u201C";
}

// Any quotation mark, which after "?" or "!" closes a quotation.
bool quote_mark(std::string_view token) {
    return token == "\"" || token == "'" || token == "''" || token == "\u2019" || token == "\u201D" ||
           token == "\u201C" || token == "\u00BB" || token == "\u00AB";
}

// A dash or bullet between spaces: the start of a list item.
bool list_mark(std::string_view token) {
    return token == "-" || token == "\u2013" || token == "\u2014" || token == "\u2022" || token == "*";
}

bool is_date(std::string_view token) {  // 08/16/2000, 4/5/01
    return std::count(token.begin(), token.end(), '/') == 2 && token.size() <= 10 &&
           token.find_first_not_of("0123456789/") == std::string_view::npos;
}

bool is_time(std::string_view token) {  // 08:02, 03:14:14
    const size_t colon = token.find(':');
    return colon != std::string_view::npos && colon >= 1 && colon <= 2 && token.size() <= 8 &&
           token.find_first_not_of("0123456789:") == std::string_view::npos;
}

bool is_meridiem(std::string_view token) {
    if (token.size() != 2 && token.size() != 4) return false;
    return token == "AM" || token == "PM" || token == "am" || token == "pm" || token == "a.m." ||
           token == "p.m.";
}

// Where the tokens of a text break into sentences: the boundary rules' breaks, adjusted.
class SentenceGrouper {
public:
    SentenceGrouper(std::string_view text, const Language& language, Segmentation& result)
        : text_(text), language_(language), tokens_(result.tokens), result_(result) {}

    void run(icu::BreakIterator& sentences) {
        sentences.first();
        int32_t sentence_end = sentences.next();
        uint32_t first = 0;
        bool after_quote = false;  // the boundary moved past a closing quotation mark
        bool quoting = false;      // an odd number of straight double quotes on this line so far
        for (uint32_t k = 0; k < tokens_.size(); ++k) {
            bool boundary = after_quote;
            after_quote = false;
            while (sentence_end != icu::BreakIterator::DONE &&
                   tokens_[k].byte_begin >= static_cast<uint32_t>(sentence_end)) {
                // A break inside the token before ("x.com/a?b=c", "e???d??a") is none.
                boundary |= k == 0 || static_cast<uint32_t>(sentence_end) >= tokens_[k - 1].byte_end;
                sentence_end = sentences.next();
            }
            const bool line = k == 0 || same_line(k);
            const bool straight_quote = tokens_[k].byte_end - tokens_[k].byte_begin == 1 && text_[tokens_[k].byte_begin] == '"';
            const bool closes = straight_quote && quoting && line && !opens_by_position(k);
            quoting = (quoting && line) != straight_quote;
            if (k == first) continue;
            // A closing bracket starts no sentence: it closes one in the sentence before.
            const std::string_view current = literal(k);
            if (boundary && line && (closes || closing_quote(current, language_) || current == ")" || current == "]") &&
                !keeps_sentence_open(literal(k - 1), language_)) {
                after_quote = true;
                continue;
            }
            if (ends_before(k, first, boundary, line)) {
                result_.sentences.push_back({first, k - first});
                first = k;
            }
        }
        if (first < tokens_.size())
            result_.sentences.push_back({first, static_cast<uint32_t>(tokens_.size()) - first});
    }

private:
    // Tokens lie inside the text, in order: no bounds to check.
    std::string_view literal(uint32_t k) const {
        return {text_.data() + tokens_[k].byte_begin, tokens_[k].byte_end - tokens_[k].byte_begin};
    }
    // The white space before token k (k > 0).
    std::string_view gap(uint32_t k) const {
        return {text_.data() + tokens_[k - 1].byte_end, tokens_[k].byte_begin - tokens_[k - 1].byte_end};
    }
    bool same_line(uint32_t k) const { return gap(k).find_first_of("\n\r") == std::string_view::npos; }

    // Whether a sentence that started at token `first` ends before token k, where the
    // boundary rules say `boundary`; `line`: no line break before token k.
    bool ends_before(uint32_t k, uint32_t first, bool boundary, bool line) const {
        if (boundary) return ends_at_boundary(k, first, line);
        if (tokens_[k].byte_begin == tokens_[k - 1].byte_end) return false;
        const Shape shape = tokens_[k].shape;
        if (tokens_[k - 1].shape != Shape::punctuation) {
            if (!line) return false;
            if (shape == Shape::number) return starts_time_stamp(k);
            return shape == Shape::word && (ends_time_stamp(k, first) || runs_on(k));
        }
        const std::string_view before = literal(k - 1), current = literal(k);
        if (ends_lower_case_sentence(before, current, shape)) return !list_number(k, first);
        if (!line) return false;
        if (shape == Shape::number && starts_time_stamp(k)) return true;
        // ". ,,Ja", ". - item", ". (see", ". 2005 was": the boundary rules read a comma or dash
        // after a full stop as going on, and look past brackets and numbers for a word
        // written small.
        if (after_stop(k, first) &&
            (opening_quote(current, language_) || (list_mark(current) && spaced_after(k)) ||
             (before == "." && (shape == Shape::number || current == "(" || current == "["))))
            return true;
        // "Wait… What": the boundary rules end a sentence after "..." but not after "…".
        if (before == "\u2026" && shape == Shape::word && starts_upper(current)) return true;
        if ((before == ")" || before == "]") && shape == Shape::word && runs_on(k)) return true;
        return signed_off(k, first);
    }

    // "Décès de Guy Hosneld Il laisse", "(65 ans) En raison": a heading, or a line run into
    // the next. A word that opens sentences, written with a capital after a word, number or
    // closing bracket on its line and before a word written small or a number, starts one;
    // not before a capital ("Le Monde": a name) nor after another such word ("Speak for
    // Themselves": a title).
    bool runs_on(uint32_t k) const {
        const std::string_view current = literal(k);
        if (k + 1 >= tokens_.size() || !capitalised(current) || !opens_sentence(current, language_))
            return false;
        if (tokens_[k - 1].shape == Shape::symbol || opens_sentence(literal(k - 1), language_)) return false;
        const Shape next = tokens_[k + 1].shape;
        return same_line(k + 1) && (next == Shape::number || (next == Shape::word && !starts_upper(literal(k + 1))));
    }

    // Whether the sentence ends where the boundary rules say, before token k.
    bool ends_at_boundary(uint32_t k, uint32_t first, bool line) const {
        if (!line) return !wrapped_line(k);
        const std::string_view before = literal(k - 1), current = literal(k);
        const bool touching = tokens_[k].byte_begin == tokens_[k - 1].byte_end;
        // "...Now": marks that open a sentence, touching its first word, stay with it.
        if (touching && k - 1 == first && tokens_[k - 1].shape == Shape::punctuation) return false;
        if (list_number(k, first)) return false;
        // "“Why?” she asked": a quoted question or exclamation goes on before a word written small.
        if (k - 1 > first && tokens_[k].shape == Shape::word && quote_mark(before) && gap(k - 1).empty() &&
            (literal(k - 2) == "?" || literal(k - 2) == "!") && !starts_upper(current))
            return false;
        return !keeps_sentence_open(before, language_) || unit_after_number(k);
    }

    // A straight quote closes when one is open, unless it touches the word after it alone.
    bool opens_by_position(uint32_t k) const {
        return k > 0 && k + 1 < tokens_.size() && tokens_[k + 1].byte_begin == tokens_[k].byte_end &&
               tokens_[k - 1].byte_end < tokens_[k].byte_begin;
    }

    // Token k follows a sentence's final punctuation, or a closing quotation mark right after it.
    bool after_stop(uint32_t k, uint32_t first) const {
        if (terminal(literal(k - 1))) return true;
        return k - 1 > first && closing_quote(literal(k - 1), language_) && terminal(literal(k - 2)) &&
               gap(k - 1).empty();
    }
    // "1. Item", "12. item": the number of a list's item at the start of a line, before token k.
    bool list_number(uint32_t k, uint32_t first) const {
        if (k < 2 || k - 2 != first || literal(k - 1) != "." || tokens_[first].shape != Shape::number ||
            literal(first).size() > 2)
            return false;
        return first == 0 || !same_line(first);
    }
    // "72 h. La suite": a unit's letter with a full stop after a number is no initial ("40 v.
    // Chr." is).
    bool unit_after_number(uint32_t k) const {
        const std::string_view before = literal(k - 1);
        return k >= 2 && tokens_[k - 2].shape == Shape::number && before.size() == 2 &&
               std::string_view("ghlms").find(before[0]) != std::string_view::npos;
    }
    bool spaced_after(uint32_t k) const { return k + 1 < tokens_.size() && !gap(k + 1).empty(); }

    // Text broken into lines of a width: a single line break after a long line that ends in
    // a word or a comma, before a word written small, goes on with the sentence. A new block
    // (a capital, a bullet, a number), a blank line, final punctuation or a short line (a
    // heading, a list's item: "apples\nbananas") ends it.
    bool wrapped_line(uint32_t k) const {
        constexpr size_t wrapped_width = 40;  // bytes; text is wrapped at 60 to 80 characters
        const std::string_view space = gap(k);
        const size_t breaks = std::count(space.begin(), space.end(), '\n') + std::count(space.begin(), space.end(), '\r') -
                              (space.find("\r\n") != std::string_view::npos ? 1 : 0);
        if (breaks != 1 || tokens_[k].shape != Shape::word || starts_upper(literal(k))) return false;
        const std::string_view before = literal(k - 1);
        if (before != "," && ((tokens_[k - 1].shape != Shape::word && tokens_[k - 1].shape != Shape::number) ||
                              before.back() == '.'))
            return false;
        const std::string_view upto = text_.substr(0, tokens_[k - 1].byte_end);
        const size_t line_start = upto.find_last_of("\n\r");
        return upto.size() - (line_start == std::string_view::npos ? 0 : line_start + 1) >= wrapped_width;
    }

    // "Best regards, Debra": a letter's sign-off is a sentence of its own before the name.
    bool signed_off(uint32_t k, uint32_t first) const {
        if (literal(k - 1) != "," || k - 1 == first || k - 1 - first > 4 || !starts_upper(literal(k)))
            return false;
        std::string words;
        for (uint32_t i = first; i + 1 < k; ++i) {
            if (i > first) words += ' ';
            words += literal(i);
        }
        return signs_off(words, language_);
    }

    // "Kay Mann 04/26/2001 07:17 AM Will you ...": the date and time of a message's header
    // stand between the sender and the text.
    bool ends_time_stamp(uint32_t k, uint32_t first) const {
        uint32_t time = k - 1;
        if (is_meridiem(literal(time)) && time > 0) --time;
        if (time == 0 || tokens_[time].shape != Shape::number || !is_time(literal(time)) ||
            !is_date(literal(time - 1)) || !same_line(time) || is_meridiem(literal(k)))
            return false;
        return time - 1 == first || starts_upper(literal(k));  // a stamp that starts a line stands alone
    }
    bool starts_time_stamp(uint32_t k) const {
        if (!is_date(literal(k)) || k + 1 >= tokens_.size() || !is_time(literal(k + 1)) ||
            !same_line(k + 1))
            return false;
        const std::string_view before = literal(k - 1);
        return before == ">" || (tokens_[k - 1].shape == Shape::word &&
                                 (starts_upper(before) || before.find('@') != std::string_view::npos));
    }

    std::string_view text_;
    const Language& language_;
    const std::vector<TokenSpan>& tokens_;
    Segmentation& result_;
};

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
    SentenceGrouper(text, language, result).run(*iterators.sentences);
    return result;
}

}  // namespace kelvra_engine
