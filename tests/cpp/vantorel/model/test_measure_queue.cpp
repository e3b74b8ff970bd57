// Measuring on worker threads: every submitted state is filled in place, whoever runs the work,
// and failures come back to the building thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantorel/model/measure_queue.hpp"

namespace {

using vantorel::model::MeasureQueue;
using zavova::CoverageHolder;
using zavova::EntryKind;
using zavova::Polarity;

// A small state that tells which job made it; its memo must be usable on the running thread.
CoverageHolder numbered_state(std::size_t n, zavova::KeywordWalkMemo* memo) {
    if (memo == nullptr) throw std::logic_error("no memo");
    memo->pattern_polarities["^x$"] = Polarity::Both;
    auto state = std::make_shared<zavova::CoverageState>();
    for (std::size_t i = 0; i <= n % 5; ++i)
        state->entries.set("/job/" + std::to_string(n) + "/" + std::to_string(i), EntryKind::keyword(Polarity::Both));
    state->declared_dialect = std::to_string(n);
    CoverageHolder holder;
    holder.state = std::move(state);
    return holder;
}

void expect_numbered(const CoverageHolder& holder, std::size_t n) {
    ASSERT_NE(holder.state, nullptr);
    EXPECT_EQ(holder.state->declared_dialect, std::to_string(n));
    ASSERT_EQ(holder.state->entries.size(), n % 5 + 1);
    EXPECT_EQ(holder.state->entries.location(0), "/job/" + std::to_string(n) + "/0");
}

TEST(MeasureQueue, EveryStateFilledWhateverTheThreadCount) {
    constexpr std::size_t kJobs = 200;
    for (unsigned threads : {0u, 1u, 2u, 4u, 8u, 64u}) {
        SCOPED_TRACE(threads);
        MeasureQueue queue(threads);
        std::vector<CoverageHolder> holders;
        std::vector<CoverageHolder> copies;  // taken before the work ran, as the build's caches do
        for (std::size_t n = 0; n < kJobs; ++n) {
            CoverageHolder holder;
            holder.state = queue.submit([n](zavova::KeywordWalkMemo* memo) { return numbered_state(n, memo); });
            copies.push_back(holder);
            holders.push_back(std::move(holder));
        }
        EXPECT_EQ(queue.started(), threads > 1);
        EXPECT_LE(queue.threads(), MeasureQueue::kMaxThreads);
        queue.finish();
        for (std::size_t n = 0; n < kJobs; ++n) {
            expect_numbered(holders[n], n);
            EXPECT_EQ(copies[n].state, holders[n].state);
        }
        // A queue that has finished takes more work.
        CoverageHolder later;
        later.state = queue.submit([](zavova::KeywordWalkMemo* memo) { return numbered_state(7, memo); });
        queue.finish();
        expect_numbered(later, 7);
    }
}

TEST(MeasureQueue, SettleFillsOneStateBeforeTheRest) {
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        // Fewer jobs than start workers: the building thread runs what it settles.
        MeasureQueue queue(threads);
        std::vector<CoverageHolder> holders(3);
        for (std::size_t n = 0; n < holders.size(); ++n)
            holders[n].state =
                queue.submit([n](zavova::KeywordWalkMemo* memo) { return numbered_state(n + 10, memo); });
        EXPECT_FALSE(queue.started());
        queue.settle(holders[1]);
        expect_numbered(holders[1], 11);
        queue.settle(holders[1]);  // settled already: nothing to do
        expect_numbered(holders[1], 11);
        // A state the queue never saw, and no state at all, are left alone.
        zavova::KeywordWalkMemo memo;
        CoverageHolder own = numbered_state(3, &memo);
        queue.settle(own);
        expect_numbered(own, 3);
        queue.settle(CoverageHolder{});
        queue.finish();
        expect_numbered(holders[0], 10);
        expect_numbered(holders[2], 12);
    }
}

TEST(MeasureQueue, FailuresReachTheBuildingThreadInSubmissionOrder) {
    const auto work = [](std::size_t n) {
        return [n](zavova::KeywordWalkMemo* memo) -> CoverageHolder {
            if (n == 30 || n == 70) throw std::runtime_error("job " + std::to_string(n));
            return numbered_state(n, memo);
        };
    };
    // One thread: the failure stops the submission that ran it, as a direct call would.
    {
        MeasureQueue queue(1);
        std::optional<std::string> failed;
        for (std::size_t n = 0; n < 100 && !failed; ++n) {
            try {
                queue.submit(work(n));
            } catch (const std::runtime_error& e) {
                failed = e.what();
            }
        }
        EXPECT_EQ(failed, "job 30");
    }
    // Workers: every other state is still filled, and finish names the first failure.
    {
        MeasureQueue queue(4);
        std::vector<CoverageHolder> holders(100);
        for (std::size_t n = 0; n < holders.size(); ++n) holders[n].state = queue.submit(work(n));
        EXPECT_TRUE(queue.started());
        try {
            queue.finish();
            ADD_FAILURE() << "finish did not rethrow";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "job 30");
        }
        for (std::size_t n = 0; n < holders.size(); ++n) {
            if (n != 30 && n != 70) expect_numbered(holders[n], n);
        }
    }
    // Settling the failed job reports its failure at once.
    {
        MeasureQueue queue(4);
        std::vector<CoverageHolder> holders(4);
        for (std::size_t n = 0; n < holders.size(); ++n) holders[n].state = queue.submit(work(n + 29));
        EXPECT_THROW(queue.settle(holders[1]), std::runtime_error);
        EXPECT_THROW(queue.finish(), std::runtime_error);
    }
}

TEST(MeasureQueue, AbandonedQueueStopsWithoutRunningTheRest) {
    // A build that stops half way destroys its queue with work waiting and workers running. The
    // workers hold their jobs until the queue is going away, so that work is surely left waiting.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t started = 0;
        bool released = false;
        std::atomic<std::size_t> finished{0};
        std::vector<CoverageHolder> holders(300);
        std::thread releaser;
        {
            MeasureQueue queue(4);
            for (std::size_t n = 0; n < holders.size(); ++n) {
                holders[n].state = queue.submit([&, n](zavova::KeywordWalkMemo* memo) {
                    std::unique_lock lock(mutex);
                    ++started;
                    changed.notify_all();
                    changed.wait(lock, [&] { return released; });
                    lock.unlock();
                    ++finished;
                    return numbered_state(n, memo);
                });
            }
            ASSERT_TRUE(queue.started());
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return started != 0; });
            }
            releaser = std::thread([&] {
                std::lock_guard lock(mutex);
                released = true;
                changed.notify_all();
            });
        }
        releaser.join();
        // Every job that began ran to its end, and the rest never began.
        EXPECT_EQ(finished.load(), started);
        EXPECT_LT(started, holders.size());
        std::size_t filled = 0;
        for (std::size_t n = 0; n < holders.size(); ++n) {
            if (!holders[n].state->declared_dialect) continue;
            expect_numbered(holders[n], n);
            ++filled;
        }
        EXPECT_EQ(filled, started);
    }
}

TEST(MeasureQueue, ThreadCountFromTheEnvironment) {
    const char* saved = std::getenv("VANTOREL_MAP_THREADS");
    const std::optional<std::string> kept = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("VANTOREL_MAP_THREADS");
    const unsigned hardware = MeasureQueue::default_threads();
    EXPECT_GE(hardware, 1u);
    EXPECT_LE(hardware, MeasureQueue::kMaxThreads);
    struct Case {
        const char* text;
        unsigned expected;  // 0: the hardware's count
    };
    for (const Case& c : {Case{"1", 1}, Case{"3", 3}, Case{"99", MeasureQueue::kMaxThreads}, Case{"0", 0}, Case{"", 0},
                          Case{"two", 0}, Case{"2x", 0}, Case{"-1", 0}, Case{"99999999999999999999", 0}}) {
        SCOPED_TRACE(c.text);
        ::setenv("VANTOREL_MAP_THREADS", c.text, 1);
        EXPECT_EQ(MeasureQueue::default_threads(), c.expected == 0 ? hardware : c.expected);
    }
    if (kept) {
        ::setenv("VANTOREL_MAP_THREADS", kept->c_str(), 1);
    } else {
        ::unsetenv("VANTOREL_MAP_THREADS");
    }
}

}  // namespace
