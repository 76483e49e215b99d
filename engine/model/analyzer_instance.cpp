// An analyzer.
#include "analyzer_instance.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>

#include "analysis/document_builder.h"
#include "core/api_error.h"
#include "core/log.h"
#include "core/utf8.h"
#include "plugin/python_actions.h"
#include "services/pipeline.h"
#include "text/language_identification.h"

namespace kelvra_engine {
namespace {

// Identification reads the start of a long document: enough to tell, cheap on 50 MB.
constexpr size_t identification_sample = 64 * 1024;
// Reaching 1 MiB only makes analyze write an info line before the work starts; the analysis itself
// is the same.
constexpr size_t long_document = 1024 * 1024;
constexpr size_t largest_document = INT32_MAX;  // the boundary rules count bytes in 31 bits

// Stable across runs and machines: the id of the same analysis is always the same.
uint64_t fnv1a(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ull) {
    // The cast keeps a byte such as 0xE9 at 233, where a signed char would be sign-extended and
    // disturb the upper bits too. Passing an earlier result as the seed continues it: hashing "ab"
    // and then "c" equals hashing "abc".
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return hash;
}

std::string derive_id(std::string_view text, const Language& language, const OptionMap& options) {
    uint64_t hash = fnv1a(text);
    // The innermost call runs first, so the separator byte goes in ahead of the language name and
    // marks where the text ends.
    hash = fnv1a(language.name, fnv1a("\x1f", hash));
    for (const auto& [key, value] : options) hash = fnv1a(value, fnv1a(key, fnv1a("\x1f", hash)));
    // Sixteen hex digits and the closing NUL; the zero padding gives small hashes the same length.
    char id[17];
    std::snprintf(id, sizeof id, "%016" PRIx64, hash);
    return id;
}

// The size is tested first because that costs nothing, while the UTF-8 scan walks the whole text.
void check_document(std::string_view text) {
    if (text.size() > largest_document)
        throw ApiError(invalid_argument, "a document of " + std::to_string(text.size()) +
                                             " bytes is larger than the 2 GiB the engine analyses");
    if (const size_t invalid = first_invalid_utf8(text); invalid != std::string_view::npos)
        throw ApiError(invalid_argument, "the document is not valid UTF-8: invalid byte at offset " +
                                             std::to_string(invalid));
}

}  // namespace

// The engine and the options must be initialised before the language, whose default is read
// through engine_ and options_; the parameters have been moved from by then.
AnalyzerInstance::AnalyzerInstance(std::shared_ptr<EngineInstance> engine, OptionMap options)
    : engine_(std::move(engine)),
      options_(std::move(options)),
      language_(checked_language(option_or(options_, "language", engine_->language()), "language")) {
    note_unknown_options(options_, {"language", "id", "pipeline"}, "analyzer options");
    // This has to run before the lexicon and model are loaded, because a language in the pipeline
    // replaces language_. With "english,people" and no "language" option, the English files are
    // loaded even if the engine's default is "auto".
    if (const auto pipeline = options_.find("pipeline"); pipeline != options_.end())
        use_pipeline(pipeline->second);
    if (language_ != "auto") {  // a missing lexicon or model fails now
        own_lexicon_ = lexicon(*find_language(language_));
        own_model_ = model(*find_language(language_));
    }
}

// Loads the domains in pipeline order, which is the order analyze applies them in. A language
// component must agree with an explicit "language" option, and "auto" counts as explicit: together
// with "english" it is refused.
void AnalyzerInstance::use_pipeline(std::string_view pipeline) {
    for (const PipelineComponent& component : parse_pipeline(pipeline)) {
        if (component.kind == PipelineComponent::Kind::domain) {
            domains_.push_back(load_domain(*engine_, component.name));
            continue;
        }
        // Two languages for one analyzer would leave the reader guessing which one won.
        if (options_.contains("language") && language_ != component.name)
            throw ApiError(invalid_argument, "the analyzer's language \"" + language_ +
                                                 "\" and its pipeline's language \"" +
                                                 component.name + "\" differ");
        language_ = component.name;
    }
}

std::shared_ptr<const Lexicon> AnalyzerInstance::lexicon(const Language& language) const {
    // While the constructor is filling own_lexicon_ it is still null, so that call falls through
    // to the load; later calls for the same language reuse it.
    if (own_lexicon_ && language.name == language_) return own_lexicon_;
    return Lexicon::load(engine_->lexicon_folder() + "/" + std::string(language.name) + ".tsv");
}

std::shared_ptr<const TaggerModel> AnalyzerInstance::model(const Language& language) const {
    if (own_model_ && language.name == language_) return own_model_;
    return TaggerModel::load(engine_->model_folder() + "/" + std::string(language.name) + ".bin");
}

std::string AnalyzerInstance::filename() const {
    if (language_ == "auto") return engine_->lexicon_folder();
    return lexicon(*find_language(language_))->file();
}

AnalyzerInstance::Choice AnalyzerInstance::choose(std::string_view text,
                                                  const OptionMap& call_options) const {
    Choice choice{nullptr, {}};
    choice.facts.options = call_options;
    choice.facts.options.insert(options_.begin(), options_.end());  // the call's keys win
    // The default is language_ and not the engine's language, because a pipeline may have set it
    // without leaving a "language" key in the options.
    const std::string wanted =
        checked_language(option_or(choice.facts.options, "language", language_), "language");
    if (wanted != "auto") {
        choice.language = find_language(wanted);
        choice.facts.language_source = "option";
    } else {
        const LanguageGuess guess = identify_language(utf8_prefix(text, identification_sample));
        choice.facts.identification_percent = guess.percent;
        choice.facts.identification_reliable = guess.reliable;
        choice.language = guess.language;
        choice.facts.language_source = "identified";
        // When no language could be identified the analysis goes on in English; the percentage and
        // reliability of the guess stay in the facts beside the "fallback" mark.
        if (!choice.language) {
            choice.language = find_language("english");
            choice.facts.language_source = "fallback";
        }
    }
    const auto id = choice.facts.options.find("id");
    // An id from the call or the analyzer is taken as it stands. A derived one covers the merged
    // options, so the analyzer's own settings influence it as well.
    choice.facts.id = id != choice.facts.options.end()
                          ? id->second
                          : derive_id(text, *choice.language, choice.facts.options);
    return choice;
}

std::shared_ptr<AnalysisResult> AnalyzerInstance::analyze(std::string text,
                                                          const OptionMap& call_options) const {
    check_document(text);
    note_unknown_options(call_options, {"language", "id"}, "analysis options");
    if (text.size() >= long_document)
        log(log_info, "analysing a long document of " + std::to_string(text.size()) + " bytes");
    // The choice is made while the text is still here, since the next line moves it away. The
    // facts are moved into the result only after build has added the lexicon and model files to
    // them.
    Choice choice = choose(text, call_options);
    auto document = build(std::move(text), choice, nullptr);
    auto result = std::make_shared<AnalysisResult>(std::move(document), std::move(choice.facts));
    PythonActions actions(engine_->options());
    for (const auto& domain : domains_) process_with_domain(*domain, *result, std::ref(actions));
    return result;
}

void AnalyzerInstance::reanalyze(AnalysisResult& result) const {
    // This shared pointer keeps the old document and its text alive until the end, even after the
    // result has taken the new one.
    const std::shared_ptr<Document> old = result.document();
    // The first analysis's options stay (its "id" among them), but this analyzer decides
    // the language.
    OptionMap kept = result.facts().options;
    // The stored options already hold the first analyzer's merged "language", which choose would
    // treat as a call option and prefer over this analyzer's.
    kept.erase("language");
    Choice choice = choose(old->text(), kept);
    // The text never changes, so the new tokens fit whichever document is in place when the
    // result takes them; the result carries that document's concepts over under its lock.
    auto document = build(old->text(), choice, result.guard());
    result.replace(std::move(document), std::move(choice.facts));
}

std::shared_ptr<Document> AnalyzerInstance::build(std::string text, Choice& choice,
                                                  std::shared_ptr<std::mutex> guard) const {
    // Both are fetched before the facts are written, so a failed load throws without naming files
    // that were not used.
    const auto lexicon_used = lexicon(*choice.language);
    const auto model_used = model(*choice.language);
    choice.facts.lexicon = lexicon_used->file();
    choice.facts.model = model_used->file();
    return build_document(std::move(text), *choice.language, lexicon_used, model_used,
                          engine_->form_cache_bytes(), std::move(guard));
}

}  // namespace kelvra_engine
