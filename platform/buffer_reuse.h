#pragma once
// Every picture needs buffers of tens of megabytes. Served by mmap, each one goes back to the
// kernel when it is freed and faults in afresh, page by page, zeroed, for the next picture;
// kept in the heap they are reused, which saves about a tenth of a run over many photos.

namespace zx {

// From now on large buffers come from the heap and freed memory stays there for reuse. What
// stays held is bounded by the largest pictures worked on at once.
void KeepLargeBuffersForReuse();

// Gives the heap's free memory back to the system: for a long-lived process once a run ends.
void ReturnFreeMemory();

}  // namespace zx
