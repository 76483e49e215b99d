// An analyzer: turns document texts into analysis results in one language, or in the
// language identified for each document.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_result.h"
#include "analysis/tagger_model.h"
#include "core/options.h"
#include "core/registry.h"
#include "engine_instance.h"
#include "loaded_domain.h"
#include "text/lexicon.h"

namespace kelvra_engine {

class AnalyzerInstance : public EngineObject {
public:
    // Options: "language" ("auto" or a language; the engine's by default), and "pipeline":
    // a language and domain names ("english,people"); its domains are loaded now and applied
    // to every analysis. Other keys are kept and passed on to every result's options.
    AnalyzerInstance(std::shared_ptr<EngineInstance> engine, OptionMap options);

    // Call options override the analyzer's: "language", and "id" to name the result.
    std::shared_ptr<AnalysisResult> analyze(std::string text, const OptionMap& call_options) const;
    // Analyses the result's text again with this analyzer, in place; concepts that still
    // cover whole tokens of one sentence are kept.
    void reanalyze(AnalysisResult& result) const;
    // The lexicon file of its language, or the lexicon folder when it identifies languages.
    std::string filename() const;

private:
    struct Choice {
        const Language* language;
        AnalysisFacts facts;
    };
    Choice choose(std::string_view text, const OptionMap& call_options) const;
    // The document of `text` in the chosen language, guarded by `guard` (null: its own);
    // notes the lexicon and model used in the choice's facts.
    std::shared_ptr<Document> build(std::string text, Choice& choice, std::shared_ptr<std::mutex> guard) const;
    std::shared_ptr<const Lexicon> lexicon(const Language& language) const;
    std::shared_ptr<const TaggerModel> model(const Language& language) const;
    void use_pipeline(std::string_view pipeline);

    std::shared_ptr<EngineInstance> engine_;
    OptionMap options_;
    std::string language_;
    std::vector<std::shared_ptr<const LoadedDomain>> domains_;  // of the pipeline, in its order
    // Those of its own language, found once: a call then takes no process-wide lock for them.
    std::shared_ptr<const Lexicon> own_lexicon_;
    std::shared_ptr<const TaggerModel> own_model_;
};

}  // namespace kelvra_engine
