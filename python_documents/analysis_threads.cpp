/*
 * Batches move from queue_ through running_ to done_ under mutex_, and leave when take() collects
 * them or forget() drops them. Helpers loop in work(), and a thread in take() runs queued batches
 * through the same run_front() while its own is unfinished. The lock is given up during each
 * analysis, and batch_done_ wakes whoever waits in take(), forget() or the constructor. stop()
 * discards what is queued and joins the helpers.
 */
#include "analysis_threads.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace kelvra_documents {

namespace {

// Shared by all instances, so two pipelines never give the same number; counting up before use
// keeps 0 for "none".
std::atomic<uint64_t> last_batch_number{0};
thread_local uint64_t batch_running_here = 0;

}  // namespace

uint64_t running_batch() { return batch_running_here; }

AnalysisThreads::AnalysisThreads(const kelvra::analyzer::Analyzer& analyzer, size_t helpers) : analyzer_(analyzer) {
    if (helpers == 0) throw std::invalid_argument("helpers must be at least 1");
    std::unique_lock lock(mutex_);
    try {
        for (size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        // stop() locks mutex_ itself, and helpers already started need it to see stopping_:
        // joining them with the lock held would never end.
        lock.unlock();
        stop();
        throw;
    }
    // Each helper is waiting for work when this returns.
    batch_done_.wait(lock, [&] { return started_ == threads_.size(); });
}

AnalysisThreads::~AnalysisThreads() { stop(); }

void AnalysisThreads::stop() {
    std::lock_guard stopping(stop_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        queue_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    threads_.clear();
    done_.clear();
    // Threads still waiting in take() wake, find no outcome and throw.
    batch_done_.notify_all();
}

uint64_t AnalysisThreads::submit(std::vector<TextInput> batch, kelvra::common::Options options) {
    uint64_t number;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::logic_error("the pipeline's threads have stopped");
        number = ++last_batch_number;
        queue_.push_back({number, std::move(batch), std::move(options)});
    }
    work_ready_.notify_one();
    return number;
}

BatchOutcome AnalysisThreads::take(uint64_t number) {
    std::unique_lock lock(mutex_);
    // A number found in none of the three places would never be done, so take() refuses it rather
    // than wait.
    const auto known = [&] {
        return done_.count(number) != 0 || running_.count(number) != 0 ||
               std::any_of(queue_.begin(), queue_.end(), [&](const Batch& queued) { return queued.number == number; });
    };
    if (!known()) throw std::invalid_argument("no batch " + std::to_string(number) + " to take");
    // The front batch need not be the one asked for: with 4 running and 5 queued, a caller waiting
    // for 4 analyses 5, then looks for 4 again.
    while (done_.count(number) == 0 && !stopping_) {
        if (queue_.empty())
            batch_done_.wait(lock);
        else
            run_front(lock);
    }
    const auto found = done_.find(number);
    if (found == done_.end()) throw std::logic_error("the pipeline's threads have stopped");
    BatchOutcome outcome = std::move(found->second);
    done_.erase(found);
    return outcome;
}

void AnalysisThreads::forget(const std::vector<uint64_t>& numbers) {
    std::unique_lock lock(mutex_);
    for (const uint64_t number : numbers) {
        const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                         [&](const Batch& entry) { return entry.number == number; });
        if (queued != queue_.end()) queue_.erase(queued);
        done_.erase(number);
        // A batch under way cannot be withdrawn; the mark makes run_front() discard its outcome,
        // then clear the mark that the wait below watches.
        if (running_.count(number) != 0) forgotten_.insert(number);
    }
    // Their analyses hold engine results: freed before this returns.
    batch_done_.wait(lock, [&] {
        return std::none_of(numbers.begin(), numbers.end(), [&](uint64_t n) { return forgotten_.count(n) != 0; });
    });
}

void AnalysisThreads::run_front(std::unique_lock<std::mutex>& lock) {
    Batch taken = std::move(queue_.front());
    queue_.pop_front();
    running_.insert(taken.number);
    lock.unlock();

    BatchOutcome outcome;
    outcome.done.reserve(taken.texts.size());
    const uint64_t outer = batch_running_here;  // a rule action may run a pipe of its own
    batch_running_here = taken.number;
    for (const TextInput& text : taken.texts) {
        try {
            outcome.done.push_back(analyse(analyzer_, text.utf8, text.length, taken.options));
        } catch (...) {
            // Kept for the taker, since an exception leaving a helper thread would end the
            // process. Analyses finished before it stay in the outcome; later texts are not tried.
            outcome.failure = std::current_exception();
            break;
        }
    }
    batch_running_here = outer;

    lock.lock();
    running_.erase(taken.number);
    if (forgotten_.count(taken.number) != 0 || stopping_) {
        // Freed before forget() hears of it, and without the lock: releasing an engine
        // result takes the engine's own locks.
        lock.unlock();
        outcome = BatchOutcome();
        lock.lock();
        forgotten_.erase(taken.number);
    } else {
        done_.emplace(taken.number, std::move(outcome));
    }
    batch_done_.notify_all();
}

void AnalysisThreads::work() {
    std::unique_lock lock(mutex_);
    ++started_;
    batch_done_.notify_all();
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        run_front(lock);
    }
}

}  // namespace kelvra_documents
