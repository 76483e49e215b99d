// A language identifier and its section results.
#include "lid_instance.h"

#include "core/api_error.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/status.h"
#include "core/utf8.h"
#include "text/lists.h"

namespace kelvra_engine {
namespace {

// A text this long is worth a line in the log: identifying it takes a while.
constexpr size_t long_text = 1024 * 1024;

// Turns the "languages" option into the set of answers allowed. An absent or empty option gives an
// empty set, which stands for all languages; one unknown name rejects the whole option.
LanguageSet allowed_languages(const OptionMap& options) {
    LanguageSet among;
    const std::string listed = option_or(options, "languages", "");
    // The pieces are views into `listed`, so that string has to be a named local that outlives the
    // loop.
    for (const std::string_view name : split_list(listed, ',')) {
        const Language* language = find_language(name);
        if (language == nullptr)
            throw ApiError(invalid_argument, "option \"languages\": unknown language \"" +
                                                 printable(name) + "\"; the engine knows " +
                                                 language_list());
        among.push_back(language);
    }
    return among;
}

// Runs before either kind of identification, so the detector is handed only valid UTF-8. The log
// line starts at exactly 1,048,576 bytes.
void check_text(std::string_view text) {
    if (const size_t bad = first_invalid_utf8(text); bad != std::string_view::npos)
        throw ApiError(invalid_argument, "the text is not valid UTF-8: invalid byte at offset " +
                                             std::to_string(bad));
    if (text.size() >= long_text)
        log(log_info, "identifying the language of a long text of " + std::to_string(text.size()) +
                          " bytes");
}

// A guess without a language becomes an empty name, which is how both the plain answer and the
// JSON report that nothing was identified.
std::string_view name_of(const LanguageGuess& guess) {
    return guess.language != nullptr ? guess.language->name : std::string_view();
}

}  // namespace

// `among_` is built from the member `options_`, since the parameter has been moved from by then.
// This relies on `options_` being declared before `among_` in the class.
LidInstance::LidInstance(std::shared_ptr<EngineInstance> engine, OptionMap options)
    : engine_(std::move(engine)),
      options_(std::move(options)),
      among_(allowed_languages(options_)) {
    note_unknown_options(options_, {"languages"}, "language identifier options");
}

std::string LidInstance::identify(std::string_view text) const {
    check_text(text);
    return std::string(name_of(identify_language(text, among_)));
}

std::vector<LanguageSection> LidInstance::sections(std::string_view text) const {
    check_text(text);
    std::vector<LanguageSection> found = identify_sections(text, among_);
    // Tested first so that the message is not put together when debug logging is off.
    if (log_enabled(log_debug))
        log(log_debug, "identified the languages of " + std::to_string(found.size()) +
                           " section(s) in a text of " + std::to_string(text.size()) + " bytes");
    return found;
}

// Writes the array straight into `json_`, one object per section in the order given; no sections
// give an empty array. The text is complete once the constructor ends, so `json()` only hands it
// out.
SectionResult::SectionResult(const std::vector<LanguageSection>& sections) {
    JsonWriter json(json_);
    json.begin_array();
    for (const LanguageSection& section : sections) {
        json.begin_object()
            .member("begin", section.begin)
            .member("end", section.end)
            .member("language", name_of(section.guess))
            .member("confidence", section.guess.percent)
            .member("reliable", section.guess.reliable)
            .end_object();
    }
    json.end_array();
}

}  // namespace kelvra_engine
