// Analysing a text into a document: segmentation, then the tagging of every sentence.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "document.h"
#include "tagger_model.h"
#include "text/lexicon.h"

namespace kelvra_engine {

// Word forms are described with the calling thread's form cache for this lexicon and model,
// which keeps them while it holds at most `cache_bytes` (0: the document has its own). The
// document is guarded by `guard` when given (see Document::create).
std::shared_ptr<Document> build_document(std::string text, const Language& language,
                                         const std::shared_ptr<const Lexicon>& lexicon,
                                         const std::shared_ptr<const TaggerModel>& model,
                                         size_t cache_bytes, std::shared_ptr<std::mutex> guard = nullptr);
// Without the cache.
std::shared_ptr<Document> build_document(std::string text, const Language& language,
                                         const Lexicon& lexicon, const TaggerModel& model,
                                         std::shared_ptr<std::mutex> guard = nullptr);

}  // namespace kelvra_engine
