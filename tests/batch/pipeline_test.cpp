// The pipeline both front ends run on, and the pool it shares with the encoder's stripes:
// order, bounds, stopping, and nested waits that must not deadlock.
#include "batch/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/work_pool.h"

namespace zx {
namespace {

// Counts what is alive, so that a test can see that dropped results were destroyed.
struct Tracked {
    static inline std::atomic<int> alive{0};
    int value = -1;
    Tracked() { ++alive; }
    explicit Tracked(int v) : value(v) { ++alive; }
    Tracked(Tracked&& other) noexcept : value(other.value) { ++alive; }
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() { --alive; }
};

// Items of the run: which one, and how long its work keeps a worker busy, so that later
// items often finish before earlier ones.
struct Job {
    int index = -1;
};

struct Observed {
    std::atomic<int> working{0}, mostWorking{0};
    std::atomic<int> started{0};
    std::vector<int> taken;
    std::size_t handedOver = 0;
    std::size_t mostAwaited = 0;  // handed over and not yet taken
};

void NoteMax(std::atomic<int>& most, int value) {
    int seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

PipelineSteps<Job, Tracked> Steps(Observed& seen, int count) {
    PipelineSteps<Job, Tracked> steps;
    steps.handOver = [&seen, count](std::size_t index, Job& job) {
        if (index >= static_cast<std::size_t>(count)) return Handover::NoMore;
        job.index = static_cast<int>(index);
        seen.handedOver = index + 1;
        seen.mostAwaited = std::max(seen.mostAwaited, seen.handedOver - seen.taken.size());
        return Handover::Item;
    };
    steps.work = [&seen](Job& job) {
        ++seen.started;
        NoteMax(seen.mostWorking, ++seen.working);
        // Early items take longest, so they finish out of order.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (job.index % 7)));
        --seen.working;
        return Tracked(job.index * 10);
    };
    steps.take = [&seen](std::size_t index, Tracked& result) {
        EXPECT_EQ(result.value, static_cast<int>(index) * 10);
        seen.taken.push_back(static_cast<int>(index));
        return true;
    };
    return steps;
}

std::vector<int> Range(int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = i;
    return values;
}

TEST(PipelineTest, HandsEveryResultBackInOrderWithinItsBounds) {
    struct Case {
        int workers;
        std::size_t waiting;
        int items;
    };
    for (const Case c : {Case{1, 1, 5}, Case{2, 4, 60}, Case{3, 6, 40}, Case{4, 4, 0}}) {
        SCOPED_TRACE(c.workers);
        Observed seen;
        PipelineLimits limits;
        limits.workers = c.workers;
        limits.waiting = c.waiting;
        EnsureWorkPoolThreads(c.workers);
        EXPECT_EQ(RunPipeline(Steps(seen, c.items), limits), PipelineEnd::Finished);
        EXPECT_EQ(seen.taken, Range(c.items));
        EXPECT_LE(seen.mostWorking.load(), c.workers);
        EXPECT_LE(seen.mostAwaited, c.waiting);
    }
    WaitForWorkPoolIdle();
    EXPECT_EQ(Tracked::alive.load(), 0);
}

TEST(PipelineTest, StopAfterAnItemHandsBackNothingLaterAndStartsNothingNew) {
    Observed seen;
    PipelineSteps<Job, Tracked> steps = Steps(seen, 100);
    const auto take = steps.take;
    steps.take = [&](std::size_t index, Tracked& result) {
        take(index, result);
        return index < 5;
    };
    PipelineLimits limits;
    limits.workers = 2;
    limits.waiting = 4;
    EXPECT_EQ(RunPipeline(steps, limits), PipelineEnd::Stopped);
    EXPECT_EQ(seen.taken, Range(6));
    // Only what was handed over before the stop could start: item 5 and at most the few
    // waiting behind it.
    EXPECT_LE(seen.handedOver, 6u + 3u);
    WaitForWorkPoolIdle();
    EXPECT_LE(seen.started.load(), static_cast<int>(seen.handedOver));
    EXPECT_EQ(Tracked::alive.load(), 0);  // dropped results were destroyed where they ended
}

TEST(PipelineTest, HandOverEndsTheListOrAbandonsTheRun) {
    for (const Handover end : {Handover::NoMore, Handover::Abort}) {
        Observed seen;
        PipelineSteps<Job, Tracked> steps = Steps(seen, 100);
        const auto handOver = steps.handOver;
        steps.handOver = [&](std::size_t index, Job& job) {
            return index == 7 ? end : handOver(index, job);
        };
        PipelineLimits limits;
        limits.workers = 2;
        limits.waiting = 4;
        const PipelineEnd result = RunPipeline(steps, limits);
        if (end == Handover::NoMore) {
            EXPECT_EQ(result, PipelineEnd::Finished);
            EXPECT_EQ(seen.taken, Range(7));  // those already started are still handed back
        } else {
            EXPECT_EQ(result, PipelineEnd::Abandoned);
            EXPECT_LT(seen.taken.size(), 7u);
        }
        // Items started before the end still run, and use `seen`.
        WaitForWorkPoolIdle();
    }
    WaitForWorkPoolIdle();
    EXPECT_EQ(Tracked::alive.load(), 0);
}

TEST(PipelineTest, TheCallerAnswersWhileItWaitsAndCanAbandon) {
    Observed seen;
    PipelineSteps<Job, Tracked> steps = Steps(seen, 3);
    const auto work = steps.work;
    std::atomic<bool> release{false};
    steps.work = [&](Job& job) {
        // The first item waits until the caller has been called back while waiting.
        while (job.index == 0 && !release.load()) std::this_thread::yield();
        return work(job);
    };
    int calls = 0;
    steps.whileWaiting = [&] {
        ++calls;
        release = true;
        return true;
    };
    PipelineLimits limits;
    limits.workers = 2;
    EXPECT_EQ(RunPipeline(steps, limits), PipelineEnd::Finished);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(seen.taken, Range(3));

    Observed abandoned;
    PipelineSteps<Job, Tracked> never = Steps(abandoned, 3);
    never.work = [](Job& job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Tracked(job.index);
    };
    never.whileWaiting = [] { return false; };
    EXPECT_EQ(RunPipeline(never, limits), PipelineEnd::Abandoned);
    EXPECT_TRUE(abandoned.taken.empty());
    WaitForWorkPoolIdle();
    EXPECT_EQ(Tracked::alive.load(), 0);
}

TEST(PipelineTest, SettlingItemsGiveTheirPlaceToTheNextItemsWithinTheirBound) {
    // The first items' settling, one per worker, waits until every item's work has started.
    // Only when settling items hold neither a worker's place nor a thread of the pool can the
    // later items start; with room for fewer settling items than that, the last item cannot
    // start until the wait gives up.
    const int workers = WorkPoolThreads();
    const int items = 2 * workers + 2;
    struct Case {
        std::size_t settling;
        bool allStart;
        std::chrono::seconds wait;
    };
    for (const Case c :
         {Case{static_cast<std::size_t>(items), true, std::chrono::seconds(20)},
          Case{static_cast<std::size_t>(items - workers - 1), false, std::chrono::seconds(1)}}) {
        SCOPED_TRACE(c.settling);
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool timedOut = false;
        PipelineSteps<int, int> steps;
        steps.handOver = [items](std::size_t index, int& item) {
            if (index >= static_cast<std::size_t>(items)) return Handover::NoMore;
            item = static_cast<int>(index);
            return Handover::Item;
        };
        steps.work = [&](int& item) {
            std::lock_guard lock(mutex);
            ++started;
            changed.notify_all();
            return item * 10;
        };
        steps.settle = [&](int& result) {
            if (result >= workers * 10) return;
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, c.wait, [&] { return started == items; })) timedOut = true;
        };
        std::vector<int> taken;
        steps.take = [&](std::size_t index, int& result) {
            EXPECT_EQ(result, static_cast<int>(index) * 10);
            taken.push_back(static_cast<int>(index));
            return true;
        };
        PipelineLimits limits;
        limits.workers = workers;
        limits.waiting = static_cast<std::size_t>(workers);
        limits.settling = c.settling;
        EXPECT_EQ(RunPipeline(steps, limits), PipelineEnd::Finished);
        EXPECT_EQ(timedOut, !c.allStart);
        EXPECT_EQ(taken, Range(items));
        WaitForWorkPoolIdle();
    }
}

TEST(WorkPoolTest, NestedWaitsFromEveryPoolThreadFinishEveryTask) {
    // Every thread of the pool runs a pipeline item that itself waits for tasks on the pool,
    // some of which wait again: no wait may depend on a task that is only queued.
    const int threads = WorkPoolThreads();
    std::atomic<int> leaves{0};
    PipelineSteps<int, int> steps;
    steps.handOver = [](std::size_t index, int& item) {
        if (index >= 12) return Handover::NoMore;
        item = static_cast<int>(index);
        return Handover::Item;
    };
    steps.work = [&](int& item) {
        RunOnWorkPoolAndWait(
            6,
            [&](int) {
                RunOnWorkPoolAndWait(
                    5, [&](int) { ++leaves; }, 4);
            },
            threads);
        return item;
    };
    std::vector<int> taken;
    steps.take = [&](std::size_t, int& item) {
        taken.push_back(item);
        return true;
    };
    PipelineLimits limits;
    limits.workers = threads;
    limits.waiting = static_cast<std::size_t>(2 * threads);
    EXPECT_EQ(RunPipeline(steps, limits), PipelineEnd::Finished);
    EXPECT_EQ(taken, Range(12));
    EXPECT_EQ(leaves.load(), 12 * 6 * 5);

    // From a thread outside the pool, each index runs exactly once.
    std::vector<std::atomic<int>> runs(50);
    RunOnWorkPoolAndWait(
        50, [&](int i) { ++runs[static_cast<std::size_t>(i)]; }, 8);
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    RunOnWorkPoolAndWait(
        0, [](int) { ADD_FAILURE() << "no task to run"; }, 2);
}

}  // namespace
}  // namespace zx
