// Analysing a text into a document: segmentation, then a description of every token.
#pragma once

#include <memory>
#include <string>

#include "document.h"
#include "text/lexicon.h"

namespace kelvra_engine {

std::shared_ptr<Document> build_document(std::string text, const Language& language,
                                         const Lexicon& lexicon);

}  // namespace kelvra_engine
