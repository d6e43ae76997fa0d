// MediaBuffer allocation.
#include "import/media_buffer.h"

#include <new>

bool MediaBuffer::Allocate(uint32_t nominal_size) {
  Free();
  // Summed in 64 bits: 262144 gives 288358, and a sum too large for the 32-bit capacity is refused
  // before anything is allocated.
  uint64_t bytes = uint64_t{nominal_size} + nominal_size / 10;
  if (bytes > UINT32_MAX) return false;
  data.reset(new (std::nothrow) uint8_t[bytes]());
  if (!data) return false;
  size = nominal_size;
  capacity = static_cast<uint32_t>(bytes);
  return true;
}

void MediaBuffer::Free() {
  data.reset();
  size = capacity = length = offset = 0;
}
