// Each thread keeps the form stores of the languages it analyses, so that a document's words
// are looked up, stemmed and lemmatised once per thread rather than once per document. A
// thread that ends leaves its stores to the threads that start after it.
#pragma once

#include <cstddef>
#include <memory>

#include "form_store.h"

namespace kelvra_engine {

// The store the calling thread's next document is built with: the thread's own for this
// lexicon and model while it holds at most `limit_bytes` (then a new one takes its place;
// the documents built with the old one keep it; a thread's first look takes one that an
// ended thread left, if any), or a new store of the document's own when `limit_bytes` is 0.
std::shared_ptr<FormStore> form_store_for(const Language& language,
                                          const std::shared_ptr<const Lexicon>& lexicon,
                                          const std::shared_ptr<const TaggerModel>& model,
                                          size_t limit_bytes);

}  // namespace kelvra_engine
