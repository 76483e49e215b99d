// Threads of the engine's own that analyse batches of texts for `Pipeline.pipe`, without
// Python: a Python thread would need the GIL back after every batch and wait behind the
// thread that consumes the documents, up to the switch interval each time. Batches are taken
// back in the order they were given. Plain C++: callers release the GIL around the calls
// that wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "python_documents/engine_reader.h"
#include "sdk/client/analyzer.h"
#include "sdk/client/options.h"

namespace kelvra_documents {

struct TextInput {
    std::string utf8;
    size_t length;  // in code points
};

// The analyses of a batch's texts in order, up to the first that failed, and its failure.
struct BatchOutcome {
    std::vector<Analysed> done;
    std::exception_ptr failure;
    uint64_t thread_id = 0;  // the thread that analysed it, as Python names threads
};

class AnalysisThreads {
public:
    AnalysisThreads(const kelvra::analyzer::Analyzer& analyzer, size_t threads);
    ~AnalysisThreads();
    AnalysisThreads(const AnalysisThreads&) = delete;
    AnalysisThreads& operator=(const AnalysisThreads&) = delete;

    // Queues a batch, analysed with `options`; the number to take it back by.
    uint64_t submit(std::vector<TextInput> batch, kelvra::common::Options options);
    // Waits for batch `number` and hands it over. std::invalid_argument for a number never
    // given or already taken or forgotten.
    BatchOutcome take(uint64_t number);
    // Drops batches that will not be taken: those not begun at once, the others when they
    // end, which this waits for.
    void forget(const std::vector<uint64_t>& numbers);
    // Ends the threads once the batches under way end; later calls do nothing.
    void stop();
    // The threads' ids, as Python's threading.get_ident() gives them on those threads.
    std::vector<uint64_t> thread_ids() const;

private:
    struct Batch {
        uint64_t number;
        std::vector<TextInput> texts;
        kelvra::common::Options options;
    };
    void work();

    kelvra::analyzer::Analyzer analyzer_;
    std::mutex stop_mutex_;  // one stop() at a time joins the threads
    mutable std::mutex mutex_;
    std::condition_variable work_ready_, batch_done_;
    std::deque<Batch> queue_;
    std::set<uint64_t> running_, forgotten_;
    std::map<uint64_t, BatchOutcome> done_;
    uint64_t next_number_ = 0;
    bool stopping_ = false;
    std::vector<uint64_t> thread_ids_;
    std::vector<std::thread> threads_;
};

}  // namespace kelvra_documents
