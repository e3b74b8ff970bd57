#pragma once
// Measuring a schema (satisfiability analysis and keyword walk) depends only on the shared,
// immutable prepared schema, its draft and its kind of target, so a map build may hand it to
// worker threads while it goes on hydrating and compiling. The queue fills each state in place:
// holders copied before the work ran see the result once the queue has settled it.
//
//   MeasureQueue queue(MeasureQueue::default_threads());
//   holder.state = queue.submit([=](zavova::KeywordWalkMemo* memo) { return measure_target(..., memo); });
//   ...
//   queue.finish();          // every state filled; rethrows the first job's failure, in submission order
//
// Nothing may read or write a submitted state before it is settled (`settle` or `finish`).
// With one thread, `submit` runs the work at once and no thread is ever started; with more,
// workers start only once a document has queued enough work to be worth them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zavova/coverage_state.hpp"
#include "zavova/keyword_targets.hpp"

namespace vantorel::model {

class MeasureQueue {
public:
    using Work = std::function<zavova::CoverageHolder(zavova::KeywordWalkMemo*)>;

    // Workers start when this many jobs are waiting: smaller documents are measured on the
    // building thread alone, at `finish`.
    static constexpr std::size_t kStartThreshold = 16;
    static constexpr unsigned kMaxThreads = 8;

    // `threads` counts the building thread: 1 (or 0) measures everything inline. Makes the
    // calling thread's per-thread state for measuring now, and so does each worker as it starts
    // (a worker that cannot leaves at once); std::bad_alloc where memory for it is lacking.
    explicit MeasureQueue(unsigned threads);
    MeasureQueue(const MeasureQueue&) = delete;
    MeasureQueue& operator=(const MeasureQueue&) = delete;
    // Stops the workers; work not yet started is dropped (the build is being abandoned).
    ~MeasureQueue();

    // The hardware's threads, at most kMaxThreads; VANTOREL_MAP_THREADS (a positive number)
    // overrides it, so that a build can be forced onto one thread.
    static unsigned default_threads();

    // A state that the work's result will fill. The work must return a holder of a state that no
    // other holder shares, and must not touch the build's own structures.
    std::shared_ptr<zavova::CoverageState> submit(Work work);
    // Waits until the state `holder` points to is filled (running the work here when no worker
    // has taken it); a state that was never submitted is left alone.
    void settle(const zavova::CoverageHolder& holder);
    // Every submitted state filled; then the first failure among the jobs, in submission order,
    // is rethrown.
    void finish();

    unsigned threads() const noexcept { return threads_; }
    bool started() const noexcept { return !workers_.empty(); }

private:
    enum class JobState : unsigned char { Waiting, Running, Done };
    // Out of memory is kept as a value, not as the exception: jobs holding their exceptions could
    // spend the runtime's emergency pool for exceptions, and the next throw would end the process.
    enum class Failure : unsigned char { None, OutOfMemory, Other };
    struct Job {
        Work work;
        std::shared_ptr<zavova::CoverageState> state;
        JobState status = JobState::Waiting;
        Failure failure = Failure::None;
        std::exception_ptr other;  // the exception of Failure::Other
    };

    void run(Job& job, zavova::KeywordWalkMemo* memo, std::unique_lock<std::mutex>& lock);
    void worker_loop();
    void worker_main() noexcept;
    void start_workers();
    [[noreturn]] static void rethrow(Failure failure, const std::exception_ptr& other);

    unsigned threads_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_;  // workers: new work or stopping
    std::condition_variable done_;  // the building thread: a job finished, or a worker settled
    std::deque<Job> jobs_;          // never shrinks while the queue lives, so references stay put
    std::size_t next_ = 0;          // the first job no one has taken yet
    std::unordered_map<const zavova::CoverageState*, std::size_t> index_;
    bool stopping_ = false;
    // Workers make their thread state once the building thread has made every worker's thread,
    // and one at a time.
    bool gate_open_ = false;
    std::mutex preparing_;
    std::size_t started_workers_ = 0;   // set as the gate opens
    std::size_t settled_workers_ = 0;   // workers that made their thread state, or left without it
    zavova::KeywordWalkMemo own_memo_;  // the building thread's
    std::vector<std::thread> workers_;
};

}  // namespace vantorel::model
