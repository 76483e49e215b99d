// Analysing a text into a document: segmentation, then the tagging of every sentence.
#pragma once

#include <memory>
#include <string>

#include "document.h"
#include "tagger_model.h"
#include "text/lexicon.h"

namespace kelvra_engine {

std::shared_ptr<Document> build_document(std::string text, const Language& language,
                                         const Lexicon& lexicon, const TaggerModel& model);

}  // namespace kelvra_engine
