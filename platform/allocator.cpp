// Allocator tuning through glibc's mallopt.
#include "platform/allocator.h"

#include <malloc.h>

namespace platform {

void KeepLargeBuffersInHeap() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace platform
