#include "platform/work_pool.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zx {
namespace {

// Helpers of a nested wait go before new files: finishing the encode under way frees its
// memory and hands its result on sooner.
constexpr int kHelperPriority = 1;

struct TaskBatch {
    const std::function<void(int)>* task = nullptr;  // valid while any index is unclaimed
    int count = 0;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;

    // Takes indices until none is left; the thread that finishes the last one wakes the caller.
    void TakeTasks() {
        for (;;) {
            const int index = next.fetch_add(1);
            if (index >= count) return;
            (*task)(index);
            std::lock_guard lock(mutex);
            if (++done == count) finished.notify_all();
        }
    }
};

// A pool of our own, not Qt's global one: Qt's painting and image conversions hand work to
// the global pool and wait for it, and behind a file's work they waited for seconds (the
// window's progress bar stopped repainting).
QThreadPool& Pool() {
    static QThreadPool pool;
    return pool;
}

// Waits cost no core: enough threads that the disk, not this pool, bounds them. The callers
// bound how many they start.
QThreadPool& WaitPool() {
    struct WaitThreads : QThreadPool {
        WaitThreads() { setMaxThreadCount(64); }
    };
    static WaitThreads pool;
    return pool;
}

}  // namespace

int WorkPoolThreads() {
    return std::max(1, Pool().maxThreadCount());
}

void EnsureWorkPoolThreads(int threads) {
    QThreadPool* pool = &Pool();
    if (pool->maxThreadCount() < threads) pool->setMaxThreadCount(threads);
}

void WaitForWorkPoolIdle() {
    // The pool's tasks may start waiting tasks, never the other way round.
    Pool().waitForDone();
    WaitPool().waitForDone();
}

void StartOnWorkPool(std::function<void()> task, int priority) {
    Pool().start(std::move(task), priority);
}

void StartWaitingTask(std::function<void()> task) {
    WaitPool().start(std::move(task));
}

void RunOnWorkPoolAndWait(int count, const std::function<void(int)>& task, int helpers) {
    if (count <= 0) return;
    auto batch = std::make_shared<TaskBatch>();
    batch->task = &task;
    batch->count = count;
    // A helper that starts after every index is taken returns at once and touches only the
    // batch, which it keeps alive itself.
    const int started = std::clamp(helpers, 0, count - 1);
    for (int i = 0; i < started; ++i)
        StartOnWorkPool([batch] { batch->TakeTasks(); }, kHelperPriority);
    batch->TakeTasks();
    std::unique_lock lock(batch->mutex);
    batch->finished.wait(lock, [&] { return batch->done == batch->count; });
}

}  // namespace zx
