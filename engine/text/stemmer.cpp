// Snowball stems.
#include "stemmer.h"

#include <map>
#include <memory>

#include <libstemmer.h>

#include "core/api_error.h"

namespace kelvra_engine {
namespace {

struct StemmerCloser {
    void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};

sb_stemmer& stemmer_for(const Language& language) {
    // The keys are views, so the characters of a language's name must outlive the thread's cache.
    thread_local std::map<std::string_view, std::unique_ptr<sb_stemmer, StemmerCloser>> cache;
    auto& stemmer = cache[language.name];
    if (!stemmer) {
        stemmer.reset(sb_stemmer_new(std::string(language.name).c_str(), "UTF_8"));
        // Null means libstemmer has no algorithm of that name; the empty entry stays in the map,
        // so a later call tries again.
        if (!stemmer)
            throw ApiError(runtime_failure, "no stemmer for " + std::string(language.name));
    }
    return *stemmer;
}

}  // namespace

std::string stem(const Language& language, std::string_view lower_word) {
    sb_stemmer& stemmer = stemmer_for(language);
    const sb_symbol* stemmed = sb_stemmer_stem(
        &stemmer, reinterpret_cast<const sb_symbol*>(lower_word.data()),
        static_cast<int>(lower_word.size()));
    // libstemmer returns null when memory runs out.
    if (stemmed == nullptr) throw std::bad_alloc();
    // The stemmer owns the buffer and reuses it for its next word, so the stem is copied out
    // before returning.
    return std::string(reinterpret_cast<const char*>(stemmed),
                       static_cast<size_t>(sb_stemmer_length(&stemmer)));
}

}  // namespace kelvra_engine
