#include "analysis_threads.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

namespace kelvra_documents {

AnalysisThreads::AnalysisThreads(const kelvra::analyzer::Analyzer& analyzer, size_t threads) : analyzer_(analyzer) {
    if (threads == 0) throw std::invalid_argument("threads must be at least 1");
    std::unique_lock lock(mutex_);
    try {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        lock.unlock();
        stop();
        throw;
    }
    // Each thread names itself before it waits for work.
    batch_done_.wait(lock, [&] { return thread_ids_.size() == threads_.size(); });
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
    batch_done_.notify_all();
}

uint64_t AnalysisThreads::submit(std::vector<TextInput> batch, kelvra::common::Options options) {
    uint64_t number;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::logic_error("the pipeline's threads have stopped");
        number = next_number_++;
        queue_.push_back({number, std::move(batch), std::move(options)});
    }
    work_ready_.notify_one();
    return number;
}

BatchOutcome AnalysisThreads::take(uint64_t number) {
    std::unique_lock lock(mutex_);
    const auto known = [&] {
        return done_.count(number) != 0 || running_.count(number) != 0 ||
               std::any_of(queue_.begin(), queue_.end(), [&](const Batch& queued) { return queued.number == number; });
    };
    if (!known()) throw std::invalid_argument("no batch " + std::to_string(number) + " to take");
    batch_done_.wait(lock, [&] { return done_.count(number) != 0 || stopping_; });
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
        if (running_.count(number) != 0) forgotten_.insert(number);
    }
    // Their analyses hold engine results: freed before this returns.
    batch_done_.wait(lock, [&] {
        return std::none_of(numbers.begin(), numbers.end(), [&](uint64_t n) { return forgotten_.count(n) != 0; });
    });
}

std::vector<uint64_t> AnalysisThreads::thread_ids() const {
    std::lock_guard lock(mutex_);
    return thread_ids_;
}

void AnalysisThreads::work() {
    std::unique_lock lock(mutex_);
    // What threading.get_ident() answers on this thread.
    const uint64_t id = static_cast<uint64_t>(pthread_self());
    thread_ids_.push_back(id);
    batch_done_.notify_all();
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Batch taken = std::move(queue_.front());
        queue_.pop_front();
        const uint64_t number = taken.number;
        running_.insert(number);
        lock.unlock();

        BatchOutcome outcome;
        outcome.thread_id = id;
        outcome.done.reserve(taken.texts.size());
        for (const TextInput& text : taken.texts) {
            try {
                outcome.done.push_back(analyse(analyzer_, text.utf8, text.length, taken.options));
            } catch (...) {
                outcome.failure = std::current_exception();
                break;
            }
        }

        lock.lock();
        running_.erase(number);
        if (forgotten_.count(number) != 0 || stopping_) {
            // Freed before forget() hears of it, and without the lock: releasing an engine
            // result takes the engine's own locks.
            lock.unlock();
            outcome = BatchOutcome();
            lock.lock();
            forgotten_.erase(number);
        } else {
            done_.emplace(number, std::move(outcome));
        }
        batch_done_.notify_all();
    }
}

}  // namespace kelvra_documents
