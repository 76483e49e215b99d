// The result of analysing one document: the document with its annotations, and what
// the analysis knew of it (id, language, options). Changed in place by re-analysis,
// domains and filters; every call takes the result's lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/options.h"
#include "core/registry.h"
#include "document.h"

namespace kelvra_engine {

struct AnalysisFacts {
    std::string id;
    std::string language_source;  // "option", "identified" or "fallback"
    int identification_percent = 0;
    bool identification_reliable = false;
    OptionMap options;            // the analyzer's options with the call's over them
    std::string lexicon;          // the lexicon file the tokens were tagged with
    std::string model;            // the tagger model file
};

class AnalysisResult : public EngineObject {
public:
    AnalysisResult(std::shared_ptr<Document> document, AnalysisFacts facts);

    std::string json() const;
    std::string metadata() const;
    std::string internal_annotations() const;
    // Sentences, tokens and concepts as packed records (result_tables.h).
    std::string tables() const;
    std::string language() const;
    std::string id() const;

    // A concept over exactly [begin, end) with that URI ("" for any), or with `containing`
    // the innermost one that covers the span; null when there is none.
    void* get_concept(uint32_t begin, uint32_t end, std::string_view uri, bool containing) const;
    // Adds a concept over the tokens that overlap [begin, end), which must lie in one
    // sentence; with `reuse`, an existing concept with that URI and those tokens is returned
    // instead. Null when no token overlaps the span.
    void* add_concept(uint32_t begin, uint32_t end, std::string_view uri, bool reuse);
    // Takes the reading `pos` from the tokens that overlap [begin, end); a token keeps its
    // last reading unless `even_last`, when it becomes X.
    void remove_pos(uint32_t begin, uint32_t end, std::string_view pos, bool even_last);
    uint32_t byte_offset(uint32_t code_point) const;
    // Takes out every concept whose URI `keep` refuses: marked deleted, it stays in the
    // stream and leaves the JSON; tokens stay. `keep` runs under the lock. Returns how many
    // concepts it took out.
    size_t keep_concepts(const std::function<bool(std::string_view uri)>& keep);

    // Exclusive use of the document in place, for a domain that changes it. Held from
    // construction; unlock() and relock() let it go around calls out of the engine (a
    // plug-in, a logger), which never run under the result's lock: the caller of such a
    // call may hold Python's GIL while another thread holding the GIL waits for this lock.
    class DocumentLock {
    public:
        explicit DocumentLock(AnalysisResult& result);
        DocumentLock(const DocumentLock&) = delete;  // one holder of the lock
        DocumentLock& operator=(const DocumentLock&) = delete;
        const std::shared_ptr<Document>& document() const { return document_; }
        void unlock();
        // Throws ApiError (runtime_failure) when the result was analysed again meanwhile:
        // the work done on the old document would be lost.
        void relock();

    private:
        AnalysisResult& result_;
        std::unique_lock<std::mutex> lock_;
        std::shared_ptr<Document> document_;
    };

    // For re-analysis: the current document, the guard that its replacement is made with,
    // and the replacement by a new analysis of the same text. The concepts of the document in place at that moment go over to the new
    // one under the lock, so a concept added while the new one was built is kept.
    std::shared_ptr<Document> document() const;
    const std::shared_ptr<std::mutex>& guard() const { return mutex_; }
    AnalysisFacts facts() const;
    void replace(std::shared_ptr<Document> document, AnalysisFacts facts);

private:
    // Tokens overlapping [begin, end): first and last index, or nullopt.
    std::optional<std::pair<uint32_t, uint32_t>> overlapping(uint32_t begin, uint32_t end) const;

    // The guard of the document in place, which each new document shares.
    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<Document> document_;
    AnalysisFacts facts_;
};

}  // namespace kelvra_engine
