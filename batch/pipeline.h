#pragma once
// One pipeline for both front ends: items are handed over in order on the caller's thread,
// worked on by the shared pool of threads, and handed back in the same order on the
// caller's thread. What a front end does with each item stays in the front end.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/work_pool.h"

namespace zx {

// What the hand-over of the next item decided.
enum class Handover {
    Item,    // the item is filled in: start it
    NoMore,  // no further item; those already started are still handed back
    Abort,   // end now; nothing more is handed back
};

// How a run of the pipeline ended.
enum class PipelineEnd {
    Finished,   // every item handed over was handed back
    Stopped,    // `take` asked to stop; later items were dropped
    Abandoned,  // `handOver` or `whileWaiting` asked to end at once
};

template <class Item, class Result>
struct PipelineSteps {
    // On the caller's thread, just before item `index` starts: fills in `item`.
    std::function<Handover(std::size_t index, Item& item)> handOver;
    // On a thread of the pool, several items at once. Must not throw. Items already started
    // when a run is stopped or abandoned still finish, after RunPipeline has returned: what
    // this uses must outlive them.
    std::function<Result(Item& item)> work;
    // Optional, after `work`: a wait that uses no core (flushing the written output to disk),
    // on a thread apart from the pool's. The item then no longer counts as a worker, and the
    // next item starts meanwhile. Must not throw.
    std::function<void(Result& result)> settle;
    // On the caller's thread, once per item in the order of hand-over. False stops the run:
    // later items are not handed back, and those not yet started never start.
    std::function<bool(std::size_t index, Result& result)> take;
    // On the caller's thread about every `poll` while it waits for an item; false abandons
    // the run. Without it the caller simply sleeps until an item is done.
    std::function<bool()> whileWaiting;
};

struct PipelineLimits {
    int workers = 1;          // items worked on at once
    std::size_t waiting = 2;  // items handed over and not yet handed back: bounds the memory
    // Items past `work` (settling, or settled and waiting for their turn) allowed beyond
    // `waiting`, for results that hold little memory once worked on.
    std::size_t settling = 0;
    std::chrono::milliseconds poll{4};
};

// The limits for `workers` items at once (0: one per thread of the pool): about two results
// per worker may wait, which keeps every worker fed while the caller writes, and no more.
PipelineLimits DefaultPipelineLimits(int workers = 0);

// Runs the pipeline to its end. Items still being worked on when it is stopped or abandoned
// finish on their threads and their results are dropped there (a result's destructor must
// undo whatever it left half done); items not yet started are never started.
template <class Item, class Result>
PipelineEnd RunPipeline(const PipelineSteps<Item, Result>& steps, PipelineLimits limits) {
    struct Shared {
        std::function<Result(Item&)> work;
        std::function<void(Result&)> settle;
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::size_t, Result> done;
        int running = 0;
        std::size_t light = 0;  // with `settle`: items past their work and not yet taken
        bool dropped = false;   // the caller has gone: nothing is kept, nothing new starts
    };
    auto shared = std::make_shared<Shared>();
    shared->work = steps.work;
    shared->settle = steps.settle;
    if (limits.workers < 1) limits.workers = 1;
    if (limits.waiting < static_cast<std::size_t>(limits.workers))
        limits.waiting = static_cast<std::size_t>(limits.workers);

    const auto drop = [&shared] {
        std::lock_guard lock(shared->mutex);
        shared->dropped = true;
        shared->done.clear();
    };

    std::size_t started = 0, taken = 0;
    bool noMore = false;
    // Items past their work do not hold a place of their own, up to `settling` of them.
    const auto roomToStart = [&] {
        const std::size_t extra = std::min(shared->light, limits.settling);
        return !noMore && shared->running < limits.workers &&
               started - taken < limits.waiting + extra;
    };
    for (;;) {
        // Hand over while a worker is free and the results stay within their bound.
        for (;;) {
            {
                std::lock_guard lock(shared->mutex);
                if (!roomToStart()) break;
            }
            auto item = std::make_shared<Item>();
            const Handover handover = steps.handOver(started, *item);
            if (handover == Handover::Abort) {
                drop();
                return PipelineEnd::Abandoned;
            }
            if (handover == Handover::NoMore) {
                noMore = true;
                break;
            }
            {
                std::lock_guard lock(shared->mutex);
                ++shared->running;
            }
            StartOnWorkPool([shared, item, index = started]() mutable {
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->dropped) {
                        --shared->running;
                        return;
                    }
                }
                Result result = shared->work(*item);
                item.reset();  // what the item held goes before the result waits
                std::lock_guard lock(shared->mutex);
                --shared->running;
                if (shared->dropped) return;
                if (!shared->settle) {
                    shared->done.emplace(index, std::move(result));
                    shared->changed.notify_all();
                    return;
                }
                // The worker's place is free at once; the result waits on a thread of its own.
                ++shared->light;
                shared->changed.notify_all();
                StartWaitingTask(
                    [shared, index, settled = std::make_shared<Result>(std::move(result))] {
                        shared->settle(*settled);
                        std::lock_guard lock(shared->mutex);
                        if (!shared->dropped) shared->done.emplace(index, std::move(*settled));
                        shared->changed.notify_all();
                    });
            });
            ++started;
        }
        if (noMore && taken == started) return PipelineEnd::Finished;

        // Wait for the oldest item, or for room to hand over the next one.
        std::unique_lock lock(shared->mutex);
        const auto ready = [&] { return shared->done.contains(taken) || roomToStart(); };
        while (!ready()) {
            if (!steps.whileWaiting) {
                shared->changed.wait(lock);
                continue;
            }
            shared->changed.wait_for(lock, limits.poll);
            if (ready()) break;
            lock.unlock();
            const bool goOn = steps.whileWaiting();
            if (!goOn) {
                drop();
                return PipelineEnd::Abandoned;
            }
            lock.lock();
        }
        const auto head = shared->done.find(taken);
        if (head == shared->done.end()) continue;  // room to hand over
        Result result = std::move(head->second);
        shared->done.erase(head);
        if (shared->settle) --shared->light;
        lock.unlock();
        if (!steps.take(taken++, result)) {
            drop();
            return PipelineEnd::Stopped;
        }
    }
}

}  // namespace zx
