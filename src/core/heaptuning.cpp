/*
 * Raises two glibc malloc thresholds; with other C libraries it does nothing.
 */
#include "core/heaptuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepLargeBuffersInHeap() {
#if defined(__GLIBC__)
    constexpr int kLimit = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLimit);
    mallopt(M_TRIM_THRESHOLD, kLimit);
#endif
}
