// Allocator tuning and trimming through glibc's malloc controls.
#include "platform/allocator.h"

#include <malloc.h>

namespace platform {

void KeepLargeBuffersInHeap() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_ARENA_MAX, 4);
}

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace platform
