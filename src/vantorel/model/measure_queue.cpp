#include "vantorel/model/measure_queue.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "deririrore/value/gmp_memory.hpp"
#include "deririrore/value/thread_state.hpp"

namespace vantorel::model {

namespace {

// A result's state moves into the submitted one unless something else already holds it.
void fill(zavova::CoverageState& target, zavova::CoverageHolder result) {
    if (result.state == nullptr) {
        target = zavova::CoverageState{};
    } else if (result.state.use_count() == 1) {
        target = std::move(*result.state);
    } else {
        target = *result.state;
    }
}

// Runs the work into `target`; memory that ran out inside the big-number arithmetic fails it as
// any other allocation does.
void measure(zavova::CoverageState& target, const MeasureQueue::Work& work, zavova::KeywordWalkMemo* memo) {
    const deririrore::value::GmpMemoryScope scope;
    fill(target, work(memo));
    scope.check();
}

}  // namespace

MeasureQueue::MeasureQueue(unsigned threads) : threads_(std::clamp(threads, 1u, kMaxThreads)) {
    if (!deririrore::value::prepare_thread()) throw std::bad_alloc();
}

MeasureQueue::~MeasureQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

unsigned MeasureQueue::default_threads() {
    if (const char* forced = std::getenv("VANTOREL_MAP_THREADS"); forced != nullptr) {
        const std::string_view text(forced);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && value > 0) return std::min(value, kMaxThreads);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 1u, kMaxThreads);
}

std::shared_ptr<zavova::CoverageState> MeasureQueue::submit(Work work) {
    auto state = std::make_shared<zavova::CoverageState>();
    if (threads_ <= 1) {
        measure(*state, work, &own_memo_);
        return state;
    }
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        index_[state.get()] = jobs_.size();
        jobs_.push_back(Job{std::move(work), state, JobState::Waiting, Failure::None, nullptr});
        start = workers_.empty() && !stopping_ && jobs_.size() - next_ >= kStartThreshold;
    }
    if (start) start_workers();
    wake_.notify_one();
    return state;
}

void MeasureQueue::start_workers() {
    // A thread that cannot be started, for want of memory or of threads, means fewer workers, or
    // none: the building thread still measures what is left at finish.
    try {
        workers_.reserve(threads_ - 1);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (unsigned i = 1; i < threads_; ++i) {
        try {
            workers_.emplace_back([this] { worker_main(); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    // The workers make their thread state once every thread is made (making one maps its stack,
    // which could take the memory a worker had just found there).
    std::unique_lock lock(mutex_);
    started_workers_ = workers_.size();
    gate_open_ = true;
    wake_.notify_all();
    // The build goes on once the workers have made their thread state (or left without it): what
    // it would take meanwhile could be the memory a starting worker needs for it.
    done_.wait(lock, [this] { return settled_workers_ == workers_.size(); });
}

void MeasureQueue::run(Job& job, zavova::KeywordWalkMemo* memo, std::unique_lock<std::mutex>& lock) {
    job.status = JobState::Running;
    Work work = std::move(job.work);
    zavova::CoverageState* target = job.state.get();
    lock.unlock();
    Failure failure = Failure::None;
    std::exception_ptr other;
    try {
        measure(*target, work, memo);
    } catch (const std::bad_alloc&) {
        failure = Failure::OutOfMemory;
    } catch (...) {
        failure = Failure::Other;
        other = std::current_exception();
    }
    work = nullptr;
    lock.lock();
    job.failure = failure;
    job.other = std::move(other);
    job.status = JobState::Done;
    index_.erase(target);
    job.state.reset();
}

void MeasureQueue::rethrow(Failure failure, const std::exception_ptr& other) {
    // An exception that could not be kept stands as exhausted memory, the one reason it cannot be.
    if (failure == Failure::Other && other) std::rethrow_exception(other);
    throw std::bad_alloc();
}

void MeasureQueue::worker_main() noexcept {
    // Nothing may leave a thread's function: what is left undone the building thread measures.
    try {
        worker_loop();
    } catch (...) {
    }
}

void MeasureQueue::worker_loop() {
    bool may_prepare = false;
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return gate_open_ || stopping_; });
        may_prepare = !stopping_;
    }
    // Without its thread state the worker leaves at once: the others, or the building thread,
    // measure what it would have. One worker at a time: a worker checks that memory for its state
    // is there just before making it, and another allocating meanwhile (a first allocation maps a
    // new malloc arena) could take it.
    bool prepared = false;
    if (may_prepare) {
        const std::lock_guard one_at_a_time(preparing_);
        prepared = deririrore::value::prepare_thread();
    }
    std::unique_lock lock(mutex_);
    ++settled_workers_;
    done_.notify_all();
    if (!prepared) return;
    // Measuring begins once every worker has made its state, whose memory it would take otherwise.
    done_.wait(lock, [this] { return settled_workers_ == started_workers_ || stopping_; });
    lock.unlock();
    // Each thread keeps its own memo: what it remembers depends on a pattern's text alone.
    zavova::KeywordWalkMemo memo;
    lock.lock();
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
        if (stopping_) return;
        Job& job = jobs_[next_++];
        if (job.status != JobState::Waiting) continue;
        run(job, &memo, lock);
        done_.notify_all();
    }
}

void MeasureQueue::settle(const zavova::CoverageHolder& holder) {
    if (holder.state == nullptr || threads_ <= 1) return;
    std::unique_lock lock(mutex_);
    const auto found = index_.find(holder.state.get());
    if (found == index_.end()) return;
    Job& job = jobs_[found->second];
    if (job.status == JobState::Waiting) {
        run(job, &own_memo_, lock);
    } else {
        done_.wait(lock, [&job] { return job.status == JobState::Done; });
    }
    if (job.failure == Failure::None) return;
    const Failure failure = job.failure;
    const std::exception_ptr other = job.other;
    lock.unlock();
    rethrow(failure, other);
}

void MeasureQueue::finish() {
    if (threads_ <= 1) return;
    std::unique_lock lock(mutex_);
    // The building thread works through what no worker has taken, then waits for the rest.
    while (next_ < jobs_.size()) {
        Job& job = jobs_[next_++];
        if (job.status == JobState::Waiting) run(job, &own_memo_, lock);
    }
    done_.wait(lock, [this] { return index_.empty(); });
    Failure first = Failure::None;
    std::exception_ptr other;
    for (const Job& job : jobs_) {
        if (job.failure != Failure::None) {
            first = job.failure;
            other = job.other;
            break;
        }
    }
    jobs_.clear();
    next_ = 0;
    lock.unlock();
    if (first != Failure::None) rethrow(first, other);
}

}  // namespace vantorel::model
