// Threads of the engine's own that analyse batches of texts for `Pipeline.pipe`, without
// Python: a Python thread would need the GIL back after every batch and wait behind the
// thread that consumes the documents, up to the switch interval each time. The thread that
// takes batches back analyses too: while the batch it waits for is not done, it analyses the
// next one queued, so n threads of analysis need n - 1 helpers and never more runnable
// threads than cores. Batches are taken back in the order they were given. Plain C++:
// callers release the GIL around the calls that wait.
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
};

// The number of the batch that this thread is analysing, or 0 when none: what a rule action
// that fails notes its failure against. Numbers are unique in the process.
uint64_t running_batch();

class AnalysisThreads {
public:
    // `helpers` threads (at least one) beside the threads that take batches back.
    AnalysisThreads(const kelvra::analyzer::Analyzer& analyzer, size_t helpers);
    ~AnalysisThreads();
    AnalysisThreads(const AnalysisThreads&) = delete;
    AnalysisThreads& operator=(const AnalysisThreads&) = delete;

    // Queues a batch, analysed with `options`; the number to take it back by.
    uint64_t submit(std::vector<TextInput> batch, kelvra::common::Options options);
    // Hands batch `number` over once it is done, analysing queued batches meanwhile.
    // std::invalid_argument for a number never given or already taken or forgotten.
    BatchOutcome take(uint64_t number);
    // Drops batches that will not be taken: those not begun at once, the others when they
    // end, which this waits for.
    void forget(const std::vector<uint64_t>& numbers);
    // Ends the threads once the batches under way end; later calls do nothing.
    void stop();

private:
    struct Batch {
        uint64_t number;
        std::vector<TextInput> texts;
        kelvra::common::Options options;
    };
    void work();
    // Analyses the batch at the front of the queue with the lock released, and files it.
    void run_front(std::unique_lock<std::mutex>& lock);

    kelvra::analyzer::Analyzer analyzer_;
    std::mutex stop_mutex_;  // one stop() at a time joins the threads
    std::mutex mutex_;
    std::condition_variable work_ready_, batch_done_;
    std::deque<Batch> queue_;
    std::set<uint64_t> running_, forgotten_;
    std::map<uint64_t, BatchOutcome> done_;
    bool stopping_ = false;
    size_t started_ = 0;  // helpers that have begun waiting for work
    std::vector<std::thread> threads_;
};

}  // namespace kelvra_documents
