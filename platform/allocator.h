// Allocator tuning for a process that moves large byte arrays.
#ifndef PLATFORM_ALLOCATOR_H_
#define PLATFORM_ALLOCATOR_H_

namespace platform {

// Keeps buffers up to 64 MiB (file pieces, bus messages) in the heap and lets
// freed memory stay there, instead of mapping and unmapping every piece: on
// virtual machines each fresh mapping of 1 MiB costs milliseconds. A few
// heaps serve all threads, so the freed buffers one heap keeps are not kept
// again by each of dozens of call threads' heaps.
void KeepLargeBuffersInHeap();

// Gives the free memory of every heap back to the system (the pages stay
// mapped, empty): for after a burst of large buffers that the heap kept.
void ReturnFreeMemory();

}  // namespace platform

#endif  // PLATFORM_ALLOCATOR_H_
