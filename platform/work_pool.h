#pragma once
// The process's threads for picture work: the files of a run and the stripes of each PNG
// encode share one pool, sized to the cores, so that neither idles while the other waits.

#include <functional>

namespace zx {

// How many tasks of the pool may run at once (at least 1).
int WorkPoolThreads();

// Lets at least `threads` tasks run at once from now on; never lowers the count. For a run
// asked to keep more files in flight than there are cores.
void EnsureWorkPoolThreads(int threads);

// Returns when no task of the pool, and no waiting task, runs or waits to run.
void WaitForWorkPoolIdle();

// Starts `task` on the pool; tasks of a higher priority start before waiting ones of a lower.
// The task must not throw.
void StartOnWorkPool(std::function<void()> task, int priority = 0);

// Starts `task`, which waits on something other than the cores (a flush to disk), on threads
// kept apart from the pool's: many such tasks wait at once without keeping picture work from
// a core, and the pool's threads keep what they hold per thread (Qt's font caches). The task
// must not throw.
void StartWaitingTask(std::function<void()> task);

// Runs task(0) to task(count - 1) on the calling thread and on up to `helpers` threads of the
// pool, and returns when every one has finished. The calling thread takes tasks itself and
// only waits for tasks that another thread is already running, so a call made from inside a
// pool task (an encode within a file's work) never waits for a queued task: nested calls
// cannot deadlock, however busy the pool is. The tasks must not throw.
void RunOnWorkPoolAndWait(int count, const std::function<void(int)>& task, int helpers);

}  // namespace zx
