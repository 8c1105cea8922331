#include "platform/buffer_reuse.h"

#include <limits>  // also tells whether this is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zx {

void KeepLargeBuffersForReuse() {
#ifdef __GLIBC__
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace zx
