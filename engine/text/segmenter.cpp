// Sentences and tokens of a text.
#include "segmenter.h"

#include <map>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "core/api_error.h"

namespace kelvra_engine {
namespace {

// Abbreviations after which a full stop rarely ends a sentence, beyond the boundary
// rules' own lists for the language.
const std::vector<const char*>& abbreviations(std::string_view language) {
    static const std::map<std::string_view, std::vector<const char*>> lists = {
        {"english", {"Dr.", "Prof.", "St.", "Mt.", "Gen.", "Col.", "Sen.", "Rep.", "Gov.", "No.",
                     "Fig.", "vs.", "approx.", "Inc.", "Ltd.", "Corp.", "Jan.", "Feb.", "Aug.",
                     "Sept.", "Oct.", "Nov.", "Dec.", "e.g.", "i.e."}},
        {"german", {"Dr.", "Prof.", "Nr.", "bzw.", "ca.", "vgl.", "z.B.", "d.h.", "u.a.", "Abb.", "St."}},
        {"french", {"M.", "MM.", "Mme.", "Mlle.", "Dr.", "Pr.", "St.", "p.ex."}},
        {"dutch", {"dhr.", "mevr.", "Dr.", "Prof.", "blz.", "nr.", "bijv.", "o.a."}},
        {"spanish", {"Sr.", "Sra.", "Srta.", "Dr.", "Dra.", "Ud.", "Uds.", "pág."}},
        {"italian", {"Sig.", "Sigg.", "Dott.", "Prof.", "Ing.", "pag.", "ecc."}},
    };
    static const std::vector<const char*> none;
    const auto found = lists.find(language);
    return found == lists.end() ? none : found->second;
}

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
        iterators.words.reset(icu::BreakIterator::createWordInstance(icu::Locale(code.c_str()), status));
        // Abbreviations such as "Dr." do not end a sentence.
        const icu::Locale locale(code.c_str());
        std::unique_ptr<icu::FilteredBreakIteratorBuilder> filter(
            icu::FilteredBreakIteratorBuilder::createInstance(locale, status));
        if (U_SUCCESS(status)) {
            for (const char* abbreviation : abbreviations(language.name))
                filter->suppressBreakAfter(icu::UnicodeString::fromUTF8(abbreviation), status);
            iterators.sentences.reset(filter->wrapIteratorWithFilter(
                icu::BreakIterator::createSentenceInstance(locale, status), status));
        }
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

    result.tokens.reserve(text.size() / 5);
    icu::BreakIterator& words = *iterators.words;
    icu::BreakIterator& sentences = *iterators.sentences;
    sentences.first();
    int32_t sentence_end = sentences.next();
    uint32_t sentence_first = 0;
    const auto close_sentence = [&] {
        const auto count = static_cast<uint32_t>(result.tokens.size()) - sentence_first;
        if (count > 0) result.sentences.push_back({sentence_first, count});
        sentence_first = static_cast<uint32_t>(result.tokens.size());
    };

    int32_t begin = words.first();
    for (int32_t end = words.next(); end != icu::BreakIterator::DONE; begin = end, end = words.next()) {
        const int32_t rule = words.getRuleStatus();
        Shape shape;
        if (rule >= UBRK_WORD_LETTER) shape = Shape::word;
        else if (rule >= UBRK_WORD_NUMBER) shape = Shape::number;
        else if (!classify_other(text, begin, shape)) continue;

        while (sentence_end != icu::BreakIterator::DONE && begin >= sentence_end) {
            close_sentence();
            sentence_end = sentences.next();
        }
        result.tokens.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end), shape});
    }
    close_sentence();
    return result;
}

}  // namespace kelvra_engine
