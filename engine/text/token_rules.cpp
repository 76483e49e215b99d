// Tokens as each language writes them, on top of the word-boundary rules' segments.
#include "token_rules.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "case_folding.h"
#include "core/utf8.h"

namespace kelvra_engine {
namespace {

// Where a hyphen between two words makes one token.
enum class Hyphens {
    separate,        // "US-Präsident" is three tokens
    after_prefix,    // "e-mail", "non-stop" are one; "long-term" is three
    join,            // "Midden-Oosten" is one
    join_but_clitics // "peut-être" is one; "dit-il" is "dit" and "-il"
};

// What a word before an apostrophe is.
enum class Elision {
    none,     // "don't", "Bush's" are one token
    listed,   // French: only the elided words ("l'", "qu'", "jusqu'") stand apart
    any_word  // Italian: every word before an apostrophe is elided ("dell'", "quest'")
};

struct Conventions {
    Hyphens hyphens = Hyphens::join;
    Elision elision = Elision::none;
    bool number_ranges = true;           // "1985-1987" is one token
    bool ordinals = false;               // "am 13. Mai": the full stop makes "13." an ordinal
    bool lower_case_initials = true;     // "z. B.": a small letter with a full stop is a word
    bool slashed_words = false;          // "en/of" is one token
    bool terminal_runs = false;          // "?!", ".?" are one token
    std::string_view repeated = ".-`'";  // characters whose runs are one token ("...", "--")
    std::vector<std::string_view> after_apostrophe;  // Dutch "'t", "'s": an apostrophe's word
    std::vector<std::string_view> prefixes;  // lower case, for Hyphens::after_prefix
    std::vector<std::string_view> elided;    // lower case, without the apostrophe
    std::vector<std::string_view> clitics;   // lower case, for Hyphens::join_but_clitics
    // Abbreviations that keep their full stop; those in `sentence_internal` rarely end a
    // sentence, the others ("etc.") often do.
    std::vector<std::string_view> sentence_internal;
    std::vector<std::string_view> may_end_sentence;
    // Words before a number that make "3." an ordinal though a capital follows ("der 2.
    // Weltkrieg"), and the months that follow a day ("am 3. Oktober"); lower case.
    std::vector<std::string_view> before_ordinals;
    std::vector<std::string_view> months;
    // How a letter is signed off ("Best regards,"): a sentence of its own before the name.
    std::vector<std::string_view> sign_offs;
    // Words written small inside a sentence that often start one (pronouns, articles,
    // prepositions, conjunctions); lower case, an elided word with its apostrophe. Not those
    // also written with a capital inside a sentence (English "I", German "Sie"), nor the
    // particles of names ("de", "van").
    std::vector<std::string_view> sentence_openers;
};

Conventions english() {
    Conventions c;
    c.hyphens = Hyphens::after_prefix;
    c.number_ranges = false;  // "3-4" is three tokens; telephone numbers stay whole
    c.lower_case_initials = false;  // "the letter s."
    c.terminal_runs = true;
    c.repeated = ".-`'!?*=<>_~#$";
    c.prefixes = {"anti", "arch", "co", "counter", "cross", "de", "e", "ex", "inter", "intra",
                  "macro", "mega", "micro", "mid", "mini", "mis", "multi", "neo", "non", "over", "post",
                  "pre", "pro", "psycho", "re", "semi", "sub", "super", "trans", "ultra", "un",
                  "under"};
    c.sentence_internal = {"Adm.", "Capt.", "Col.", "Cpl.", "Dr.", "Fig.", "Ft.", "Gen.", "Gov.",
                           "Hon.", "Lt.", "Maj.", "Messrs.", "Mr.", "Mrs.", "Ms.", "Mt.", "No.",
                           "Nos.", "Prof.", "Rep.", "Reps.", "Rev.", "Sen.", "Sgt.", "St.",
                           "Ste.", "Vol.", "cf.", "vs.", "e.g.", "i.e.", "Jan.",
                           "Feb.", "Mar.", "Apr.", "Jun.", "Jul.", "Aug.", "Sep.", "Sept.", "Oct.", "Nov.",
                           "Dec."};
    c.may_end_sentence = {"Bros.", "Co.", "Corp.", "Inc.", "Jr.", "Ltd.", "Sr.", "etc.", "al.",
                          "Mon.", "Tue.", "Tues.", "Wed.", "Thu.", "Thur.", "Thurs.", "Fri.",
                          "Sat.", "Sun.", "Blvd.", "Ave.", "min.", "approx.", "lb.",
                          "oz.", "yrs.", "esp.", "Attn."};
    c.sentence_internal.insert(c.sentence_internal.end(),
                               {"PS.", "P.S.", "Drs.", "ext.", "p.", "pp.", "Tel.", "Art.", "Sec.", "Ch."});
    c.sign_offs = {"sincerely", "yours sincerely", "sincerely yours", "yours truly", "regards",
                   "best regards", "kind regards", "kindest regards", "warm regards",
                   "warmest regards", "best wishes", "respectfully", "cordially"};
    c.sentence_openers = {"he", "she", "we", "they", "you", "it", "this", "these", "those", "there",
                          "the", "his", "her", "its", "our", "their", "my", "your", "what", "how",
                          "why", "where", "when", "if", "but", "so", "then", "also", "however",
                          "please"};
    return c;
}

Conventions german() {
    Conventions c;
    c.hyphens = Hyphens::separate;
    c.ordinals = true;
    c.sentence_internal = {"Abb.", "Dr.", "Hl.", "Nr.", "Prof.", "St.", "bzw.", "ca.", "evtl.",
                           "ggf.", "inkl.", "sog.", "usw.", "v.", "vgl.", "z.B.", "d.h.", "u.a.",
                           "Chr.", "Mio.", "Mrd.", "Az.", "Str.", "Jh.", "Jhd.", "Abs.", "Art.",
                           "Bd.", "Kap.", "Tel.", "bspw.", "geb.", "gest.", "lt.", "mind.", "zzgl.",
                           "u.U.", "z.T.", "o.ä.", "u.ä.", "s.o.", "s.u.", "v.a.", "i.d.R.", "o.g."};
    c.may_end_sentence = {"etc.", "usw.", "Chr.", "u.v.m."};
    c.before_ordinals = {"der", "die", "das", "dem", "den", "des", "am", "im", "vom", "zum", "zur",
                         "beim", "ins", "ab", "bis", "seit", "und", "oder", "zwischen",
                         "ein", "eine", "einem", "einen", "einer", "jeder", "jede", "jedes",
                         "jedem", "jeden", "dieser", "diese", "dieses", "diesem", "diesen",
                         "sein", "seine", "seinem", "seinen", "seiner", "ihr", "ihre", "ihrem",
                         "ihren", "ihrer", "unser", "unsere", "unserem"};
    c.months = {"januar", "jänner", "februar", "märz", "april", "mai", "juni", "juli", "august",
                "september", "oktober", "november", "dezember"};
    c.sign_offs = {"mit freundlichen grüßen", "freundliche grüße", "viele grüße", "beste grüße",
                   "liebe grüße", "herzliche grüße", "schöne grüße", "schönen gruß"};
    c.sentence_openers = {"er", "es", "wir", "ich", "man", "dies", "diese", "dieser", "dieses", "dann",
                          "aber", "doch", "wenn", "als", "auch", "hier", "dort", "so", "wie", "was",
                          "wer", "wo", "warum", "im", "am", "in", "auf", "mit", "nach", "bei", "für",
                          "zum", "zur", "der", "die", "das", "den", "dem", "des", "ein", "eine",
                          "einen", "einem", "einer"};
    return c;
}

Conventions french() {
    Conventions c;
    c.hyphens = Hyphens::join_but_clitics;
    c.elision = Elision::listed;
    c.elided = {"c", "d", "j", "l", "m", "n", "s", "t", "qu", "jusqu", "lorsqu", "puisqu", "quoiqu"};
    c.clitics = {"ce", "elle", "elles", "en", "il", "ils", "je", "la", "le", "les", "leur",
                 "lui", "moi", "nous", "on", "toi", "tu", "vous", "y"};
    c.sentence_internal = {"M.", "MM.", "Mr.", "Mme.", "Mlle.", "Dr.", "Pr.", "St.", "av.", "cf.",
                           "p.ex.", "vol.", "Vol.", "pp.", "No.", "env.", "art.", "Art."};
    c.may_end_sentence = {"etc."};
    c.sign_offs = {"cordialement", "bien cordialement", "bien à vous", "salutations",
                   "sincères salutations", "amitiés", "bises"};
    c.sentence_openers = {"il", "ils", "elle", "elles", "on", "nous", "vous", "je", "j'", "c'", "ce",
                          "cette", "ces", "cet", "cela", "ceci", "le", "la", "les", "l'", "un", "une",
                          "des", "du", "au", "aux", "en", "dans", "par", "pour", "sur", "avec",
                          "chez", "mais", "donc", "puis", "si", "quand", "comme", "lorsque", "selon",
                          "ne", "n'", "qu'"};
    return c;
}

Conventions spanish() {
    Conventions c;
    c.sentence_internal = {"Sr.", "Sra.", "Srta.", "Dr.", "Dra.", "Ud.", "Uds.", "pág.", "No.",
                           "St.", "Ing.", "Lic.", "Av.", "núm.", "art.", "Art."};
    c.may_end_sentence = {"etc.", "Bros."};
    c.sign_offs = {"saludos", "un saludo", "atentamente", "cordialmente", "saludos cordiales",
                   "un abrazo"};
    c.sentence_openers = {"él", "ella", "ellos", "ellas", "nosotros", "yo", "se", "lo", "la", "las",
                          "los", "el", "un", "una", "unos", "unas", "en", "con", "por", "para",
                          "desde", "según", "pero", "sin", "si", "cuando", "como", "así", "este",
                          "esta", "estos", "estas", "ese", "esa"};
    return c;
}

Conventions italian() {
    Conventions c;
    c.elision = Elision::any_word;
    c.sentence_internal = {"Sig.", "Sigg.", "Dott.", "Prof.", "Ing.", "pag.", "St.", "Avv.",
                           "art.", "Art."};
    c.may_end_sentence = {"ecc.", "etc."};
    c.sign_offs = {"cordiali saluti", "distinti saluti", "saluti", "cordialmente", "un saluto"};
    c.sentence_openers = {"egli", "lui", "loro", "noi", "io", "il", "lo", "la", "gli", "le", "un", "uno",
                          "una", "l'", "in", "con", "per", "su", "tra", "fra", "ma", "però", "se",
                          "quando", "come", "questo", "questa", "questi", "queste", "quello",
                          "quella", "nel", "nella", "nei", "sul", "sulla", "dal", "dalla", "al",
                          "alla"};
    return c;
}

Conventions dutch() {
    Conventions c;
    c.repeated = ".-`',";  // ",," opens a quotation
    c.slashed_words = true;
    c.after_apostrophe = {"k", "n", "s", "t"};
    c.sentence_internal = {"dhr.", "mevr.", "Dr.", "dr.", "Mr.", "mr.", "Prof.", "prof.", "blz.",
                           "nr.", "bijv.", "o.a.", "mgr.", "d.w.z.", "o.m.", "ca.", "St.", "Chr.",
                           "m.a.w.", "i.p.v.", "t.o.v.", "m.b.t.", "n.a.v.", "i.v.m.", "bv.",
                           "evt.", "incl.", "resp.", "ong.", "zgn.", "art.", "drs.", "ir.", "ing.",
                           "mw.", "tel."};
    c.may_end_sentence = {"enz.", "e.d."};
    c.sign_offs = {"met vriendelijke groet", "met vriendelijke groeten", "vriendelijke groet",
                   "groeten", "hartelijke groet", "hartelijke groeten", "groetjes"};
    c.sentence_openers = {"hij", "zij", "ze", "het", "we", "wij", "ik", "je", "jij", "dit", "deze",
                          "dat", "die", "er", "een", "in", "op", "met", "voor", "na", "bij", "ook",
                          "maar", "dan", "toen", "als", "wanneer", "hoe", "wat", "waar", "wie",
                          "waarom", "zo"};
    return c;
}

// A language's conventions with its abbreviations in sets, built once.
struct Rules {
    Conventions conventions;
    std::unordered_set<std::string_view> abbreviations;
    std::unordered_set<std::string_view> inside_sentence;
    std::unordered_set<std::string_view> openers;

    explicit Rules(Conventions c) : conventions(std::move(c)) {
        openers.insert(conventions.sentence_openers.begin(), conventions.sentence_openers.end());
        abbreviations.insert(conventions.sentence_internal.begin(), conventions.sentence_internal.end());
        abbreviations.insert(conventions.may_end_sentence.begin(), conventions.may_end_sentence.end());
        for (std::string_view a : conventions.sentence_internal)
            if (std::find(conventions.may_end_sentence.begin(), conventions.may_end_sentence.end(), a) ==
                conventions.may_end_sentence.end())
                inside_sentence.insert(a);
    }
};

const Rules& rules_for(const Language& language) {
    static const Rules en(english()), de(german()), fr(french()), es(spanish()), it(italian()),
        nl(dutch()), other{Conventions{}};
    if (language.name == "english") return en;
    if (language.name == "german") return de;
    if (language.name == "french") return fr;
    if (language.name == "spanish") return es;
    if (language.name == "italian") return it;
    if (language.name == "dutch") return nl;
    return other;
}

bool is_apostrophe_at(std::string_view text, size_t at) {
    return text.compare(at, 1, "'") == 0 || text.compare(at, 3, "\u2019") == 0;
}

size_t apostrophe_size(std::string_view text, size_t at) { return text[at] == '\'' ? 1 : 3; }

// ASCII lower case is enough: the listed words are ASCII.
bool equals_lower(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((word[i] >= 'A' && word[i] <= 'Z' ? word[i] + ('a' - 'A') : word[i]) != lower[i]) return false;
    return true;
}

bool listed(std::string_view word, const std::vector<std::string_view>& list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view item) { return equals_lower(word, item); });
}

bool all_letters(std::string_view word) {
    int32_t at = 0;
    const auto size = static_cast<int32_t>(word.size());
    while (at < size) {
        UChar32 c;
        U8_NEXT(word.data(), at, size, c);
        if (c < 0 || !u_isalpha(c)) return false;
    }
    return size > 0;
}

bool single_letter(std::string_view word) {
    if (word.empty()) return false;
    int32_t at = 0;
    const auto size = static_cast<int32_t>(word.size());
    UChar32 c;
    U8_NEXT(word.data(), at, size, c);
    return at == size && c >= 0 && u_isalpha(c);
}

// "²", "³": the powers of units such as "m²".
bool superscript_digits(std::string_view s) {
    return s == "\u00B2" || s == "\u00B3";
}

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A day or a century ("13", "20") or a roman numeral ("IV"): what a full stop makes an
// ordinal. Years ("1913.") end sentences.
bool ordinal_number(std::string_view word) {
    if (is_digits(word)) return word.size() <= 2;
    return !word.empty() && word.size() <= 5 &&
           std::all_of(word.begin(), word.end(), [](char c) { return std::string_view("IVXLC").find(c) != std::string_view::npos; });
}

// An e-mail address or a host name that the word rules give as one word ("bob@example.com",
// "www.example.com"): a full stop after it ends the sentence, so it is no initialism's.
// Initialisms have a single letter on one side of their last dot ("U.S", "Ph.D", "M.Sc") or
// capitals after it ("EE.UU"); a host name ends in a domain of small letters after a name of
// two characters or more. "x.com." keeps its stop: it cannot be told from an abbreviation.
bool address(std::string_view word) {
    if (word.find('@') != std::string_view::npos) return true;
    const size_t dot = word.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view domain = word.substr(dot + 1);
    std::string_view name = word.substr(0, dot);
    name = name.substr(name.rfind('.') + 1);  // npos + 1: the whole name
    return domain.size() >= 2 && count_code_points(name) >= 2 &&
           std::all_of(domain.begin(), domain.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

class Refiner {
public:
    Refiner(std::string_view text, const Rules& rules, const std::vector<TokenSpan>& in,
            std::vector<TokenSpan>& out)
        : text_(text), rules_(rules), c_(rules.conventions), in_(in), out_(out) {}

    void run() {
        const size_t n = in_.size();
        for (size_t i = 0; i < n;) {
            const size_t next = joined_end(i);
            const bool face = next > i + 1 && emoticon_end(i) == next;
            emit({in_[i].byte_begin, in_[next - 1].byte_end, face ? Shape::symbol : shape_of_join(i, next)});
            i = next;
        }
    }

private:
    std::string_view literal(size_t i) const {
        return text_.substr(in_[i].byte_begin, in_[i].byte_end - in_[i].byte_begin);
    }
    // Segment i touches segment i + 1: no space between them.
    bool touches_next(size_t i) const {
        return i + 1 < in_.size() && in_[i].byte_end == in_[i + 1].byte_begin;
    }
    bool is_char(size_t i, char c) const {
        return in_[i].byte_end - in_[i].byte_begin == 1 && text_[in_[i].byte_begin] == c;
    }
    bool is_apostrophe(size_t i) const {
        const uint32_t size = in_[i].byte_end - in_[i].byte_begin;
        return (size == 1 || size == 3) && is_apostrophe_at(text_, in_[i].byte_begin) &&
               apostrophe_size(text_, in_[i].byte_begin) == size;
    }
    bool is_wordlike(size_t i) const {
        return in_[i].shape == Shape::word || in_[i].shape == Shape::number;
    }

    Shape shape_of_join(size_t begin, size_t end) const {
        if (end - begin == 1) return in_[begin].shape;
        // A run of punctuation stays punctuation; anything with a word or number in it is a
        // word, unless it is all numbers and their separators.
        bool word = false, number = false;
        for (size_t i = begin; i < end; ++i) {
            word |= in_[i].shape == Shape::word;
            number |= in_[i].shape == Shape::number;
        }
        return word ? Shape::word : number ? Shape::number : in_[begin].shape;
    }

    // One past the last segment of the token that starts at segment i.
    size_t joined_end(size_t i) const {
        if (!touches_next(i)) return i + 1;
        if (!is_wordlike(i)) return mark_end(i);
        if (size_t end = web_address_end(i); end != i + 1) return end;
        if (size_t end = lost_characters_end(i); end != i + 1) return end;
        size_t end = compound_end(i);
        if (touches_next(end - 1)) end = full_stop_end(i, end);
        if (end == i + 1) end = word_suffix_end(i);
        return end;
    }

    // Tokens that start with punctuation or a symbol.
    size_t mark_end(size_t i) const {
        if (size_t end = emoticon_end(i); end != i + 1) return end;
        if (size_t end = repeated_end(i); end != i + 1) return end;
        if (c_.terminal_runs && is_terminal(i)) {
            size_t end = i + 1;
            while (touches_next(end - 1) && is_terminal(end)) ++end;
            return end;
        }
        const bool starts_word = i == 0 || in_[i - 1].byte_end < in_[i].byte_begin;
        if (!starts_word || !is_wordlike(i + 1)) return i + 1;
        // "#topic", and "'60" (the sixties) and Dutch "'t", "'s", "'n".
        if (is_char(i, '#') && in_[i + 1].shape == Shape::word) return i + 2;
        if (!is_apostrophe(i)) return i + 1;
        const std::string_view next = literal(i + 1);
        if (in_[i + 1].shape == Shape::number && next.size() == 2 && is_digits(next)) return i + 2;
        return listed(next, c_.after_apostrophe) ? i + 2 : i + 1;
    }

    bool is_terminal(size_t i) const { return is_char(i, '.') || is_char(i, '?') || is_char(i, '!'); }

    // "...", "--", "''", "==": a run of one character that the language writes as one token.
    size_t repeated_end(size_t i) const {
        const char c = text_[in_[i].byte_begin];
        if (in_[i].byte_end - in_[i].byte_begin != 1 || c_.repeated.find(c) == std::string_view::npos)
            return i + 1;
        size_t end = i + 1;
        while (touches_next(end - 1) && is_char(end, c)) ++end;
        return end;
    }

    // ":)", ":-(", ";-)": a face, when no word follows it directly.
    size_t emoticon_end(size_t i) const {
        if (!is_char(i, ':') && !is_char(i, ';')) return i + 1;
        size_t end = i + 1;
        if (is_char(end, '-') && touches_next(end)) ++end;
        if (!is_char(end, ')') && !is_char(end, '(')) return i + 1;
        if (touches_next(end) && is_wordlike(end + 1)) return i + 1;
        return end + 1;
    }

    // What a word takes after it without a space: a unit's power ("m²"), the apostrophe of
    // an elided word before a space ("jusqu' à", Italian "po'"), and in languages that join
    // hyphenated words, the hyphen of a word whose end is left out ("Noord- en Zuid-").
    size_t word_suffix_end(size_t i) const {
        if (in_[i].shape != Shape::word) return i + 1;
        const size_t next = i + 1;
        if (superscript_digits(literal(next))) return i + 2;
        const bool then_space = !touches_next(next);
        if (then_space && is_apostrophe(next)) {
            const bool elided = c_.elision == Elision::listed ? listed(literal(i), c_.elided)
                                : c_.elision == Elision::any_word ? count_code_points(literal(i)) == 2
                                                                  : false;
            return elided ? i + 2 : i + 1;
        }
        if (then_space && is_char(next, '-') && c_.hyphens == Hyphens::join) return i + 2;
        return i + 1;
    }

    // http://host/path, www.host/path, name@host: the whole address, less the punctuation
    // that ends the sentence around it.
    size_t web_address_end(size_t i) const {
        const size_t after = in_[i].byte_end;
        const std::string_view word = literal(i);
        const bool url = (text_.compare(after, 3, "://") == 0 && all_letters(word)) ||
                         (word.size() > 4 && equals_lower(word.substr(0, 4), "www.") &&
                          text_.compare(after, 1, "/") == 0);
        const bool mail = text_.compare(after, 1, "@") == 0 && i + 2 < in_.size() &&
                          is_char(i + 1, '@') && touches_next(i + 1) && is_wordlike(i + 2);
        if (!url && !mail) return i + 1;
        size_t end = i + 1;
        while (touches_next(end - 1)) ++end;
        // "<https://host/>" too: the closing bracket is the text's, not the address's.
        while (end > i + 1 && (in_[end - 1].shape == Shape::punctuation || is_char(end - 1, '>')) &&
               !is_char(end - 1, '/') && !is_char(end - 1, '#'))
            --end;
        return end;
    }

    // "e???d??a": question marks between letters stand for characters the text lost; the
    // word stays whole.
    size_t lost_characters_end(size_t i) const {
        size_t end = i + 1;
        if (in_[i].shape != Shape::word) return end;
        for (;;) {
            size_t after = end;
            while (touches_next(after - 1) && is_char(after, '?')) ++after;
            if (after == end || !touches_next(after - 1) || in_[after].shape != Shape::word ||
                starts_upper(literal(after)))  // "Really?Yes" lacks a space
                return end;
            end = after + 1;
        }
    }

    // Words and numbers joined by hyphens, slashes and colons: "e-mail", "9/11", "8:00",
    // and in some languages "en/of".
    size_t compound_end(size_t i) const {
        size_t end = i + 1;
        while (end + 1 < in_.size() && touches_next(end - 1) && touches_next(end) &&
               is_wordlike(end + 1) && joins(i, end - 1, end))
            end += 2;
        return end;
    }

    // Whether separator segment `sep` joins the part before it (which follows the first
    // part `first`) to the part after it.
    bool joins(size_t first, size_t before, size_t sep) const {
        const bool numbers = in_[before].shape == Shape::number && in_[sep + 1].shape == Shape::number;
        if (is_char(sep, '/')) return numbers || (c_.slashed_words && in_[before].shape == Shape::word &&
                                                  in_[sep + 1].shape == Shape::word);
        if (is_char(sep, ':')) return numbers;
        if (!is_char(sep, '-')) return false;
        if (numbers) return c_.number_ranges || telephone_number(sep);
        switch (c_.hyphens) {
            case Hyphens::separate: return false;
            case Hyphens::after_prefix: return before == first && listed(literal(first), c_.prefixes);
            case Hyphens::join:
            case Hyphens::join_but_clitics: return true;
        }
        return false;
    }

    // 555-1234 and 713-555-1234.
    bool telephone_number(size_t sep) const {
        const std::string_view before = literal(sep - 1), after = literal(sep + 1);
        return is_digits(before) && is_digits(after) && before.size() == 3 &&
               (after.size() == 3 || after.size() == 4);
    }

    // An abbreviation's full stop belongs to it: "Dr.", "U.S.", "J." (an initial), and in
    // German an ordinal's ("13. Mai"). Not that of an ellipsis, nor that after an address.
    size_t full_stop_end(size_t first, size_t end) const {
        if (!is_char(end, '.') || (touches_next(end) && is_char(end + 1, '.'))) return end;
        const std::string_view word = text_.substr(in_[first].byte_begin, in_[end - 1].byte_end - in_[first].byte_begin);
        const bool one = end - first == 1;
        if (c_.ordinals && one && ordinal_number(word))
            return end + 1 < in_.size() && !touches_next(end) && ordinal_context(first, end + 1) ? end + 1 : end;
        if (in_[end - 1].shape != Shape::word) return end;
        const std::string_view with_stop = text_.substr(in_[first].byte_begin, word.size() + 1);
        const bool initialism = one && word.find('.') != std::string_view::npos && !address(word);
        const bool initial = one && single_letter(word) && (c_.lower_case_initials || starts_upper(word));
        if (initialism || initial || rules_.abbreviations.count(with_stop) > 0)
            return end + 1;
        return end;
    }

    // Whether the number at segment `number`, its full stop before segment `after`, is an
    // ordinal: before a word written small or a month ("am 3. Oktober"), after an article or
    // a preposition ("der 2. Weltkrieg"); a roman numeral always ("Ludwig XIV."). Otherwise
    // "Er wurde 3. Dann ..." ends a sentence.
    bool ordinal_context(size_t number, size_t after) const {
        if (!is_digits(literal(number))) return true;
        const std::string_view next = literal(after);
        if (in_[after].shape != Shape::word || !starts_upper(next)) return true;
        if (number > 0 && listed(literal(number - 1), c_.before_ordinals)) return true;
        const std::string lower = to_lower(next);
        return std::find(c_.months.begin(), c_.months.end(), lower) != c_.months.end();
    }

    // Elided words stand apart: French "l'", "qu'"; Italian "dell'", "un'".
    void emit(TokenSpan token) {
        if (c_.elision != Elision::none && token.shape == Shape::word) {
            for (;;) {
                const std::string_view word = text_.substr(token.byte_begin, token.byte_end - token.byte_begin);
                const size_t at = elision_point(word);
                if (at == 0) break;
                out_.push_back({token.byte_begin, token.byte_begin + static_cast<uint32_t>(at), Shape::word});
                token.byte_begin += static_cast<uint32_t>(at);
            }
        }
        if (c_.hyphens == Hyphens::join_but_clitics && token.shape == Shape::word) {
            const uint32_t clitic = clitic_begin(token);
            if (clitic > token.byte_begin && clitic < token.byte_end) {
                out_.push_back({token.byte_begin, clitic, Shape::word});
                token.byte_begin = clitic;
            }
        }
        out_.push_back(token);
    }

    // Bytes of the elided word at the start of `word` (apostrophe included), or 0.
    size_t elision_point(std::string_view word) const {
        size_t at = 0;
        while (at < word.size() && !is_apostrophe_at(word, at)) ++at;
        if (at == 0 || at >= word.size()) return 0;
        const size_t after = at + apostrophe_size(word, at);
        if (after >= word.size()) return 0;  // the apostrophe ends the word
        const std::string_view before = word.substr(0, at);
        if (!all_letters(before)) return 0;
        if (c_.elision == Elision::listed) return listed(before, c_.elided) ? after : 0;
        return before == "O" ? 0 : after;  // O'Neill, O'Brien: names, not elisions
    }

    // French verb-subject inversion: "dit-il", "a-t-il", "est-ce": where the hyphenated
    // pronoun starts, or the token's end.
    uint32_t clitic_begin(const TokenSpan& token) const {
        const std::string_view word = text_.substr(token.byte_begin, token.byte_end - token.byte_begin);
        const size_t hyphen = word.rfind('-');
        if (hyphen == std::string_view::npos || hyphen == 0) return token.byte_end;
        if (!listed(word.substr(hyphen + 1), c_.clitics)) return token.byte_end;
        size_t start = hyphen;
        if (start >= 2 && (word[start - 1] == 't' || word[start - 1] == 'T') && word[start - 2] == '-')
            start -= 2;  // the euphonic t of "a-t-il" goes with the pronoun
        if (start == 0) return token.byte_end;
        return token.byte_begin + static_cast<uint32_t>(start);
    }

    std::string_view text_;
    const Rules& rules_;
    const Conventions& c_;
    const std::vector<TokenSpan>& in_;
    std::vector<TokenSpan>& out_;
};

}  // namespace

void apply_token_rules(std::string_view text, const Language& language,
                       const std::vector<TokenSpan>& segments, std::vector<TokenSpan>& tokens) {
    Refiner(text, rules_for(language), segments, tokens).run();
}

bool signs_off(std::string_view words, const Language& language) {
    const Conventions& c = rules_for(language).conventions;
    if (c.sign_offs.empty() || words.size() > 40) return false;
    const std::string lower = to_lower(words);
    return std::find(c.sign_offs.begin(), c.sign_offs.end(), lower) != c.sign_offs.end();
}

bool opens_sentence(std::string_view word, const Language& language) {
    constexpr size_t longest = 12;  // bytes: longer words are none, without lower-casing them
    const Rules& rules = rules_for(language);
    if (rules.openers.empty() || word.size() > longest) return false;
    std::string lower = to_lower(word);
    if (lower.ends_with("\u2019")) lower.replace(lower.size() - 3, 3, "'");
    return rules.openers.count(lower) > 0;
}

bool keeps_sentence_open(std::string_view token, const Language& language) {
    if (token.size() < 2 || token.back() != '.') return false;
    const Rules& rules = rules_for(language);
    const std::string_view before = token.substr(0, token.size() - 1);
    return rules.inside_sentence.count(token) > 0 || single_letter(before) ||
           (rules.conventions.ordinals && ordinal_number(before));
}

}  // namespace kelvra_engine
