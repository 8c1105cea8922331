/*
 * Fills in pipeline limits from a worker count, making the shared pool that large.
 */
#include "batch/pipeline.h"

namespace zx {

PipelineLimits DefaultPipelineLimits(int workers) {
    PipelineLimits limits;
    limits.workers = workers > 0 ? workers : WorkPoolThreads();
    EnsureWorkPoolThreads(limits.workers);
    limits.waiting = 2 * static_cast<std::size_t>(limits.workers);
    return limits;
}

}  // namespace zx
