// MediaBuffer: an owned byte buffer with 10 % headroom, a valid length and an append offset.
#ifndef IMPORT_MEDIA_BUFFER_H_
#define IMPORT_MEDIA_BUFFER_H_

#include <cstdint>
#include <memory>

class MediaBuffer {
 public:
  MediaBuffer() = default;
  explicit MediaBuffer(uint32_t nominal_size) { Allocate(nominal_size); }
  MediaBuffer(const MediaBuffer&) = delete;
  MediaBuffer& operator=(const MediaBuffer&) = delete;

  // Replaces the data with size + size / 10 zero bytes; on failure every field
  // is zero and the result is false.
  bool Allocate(uint32_t nominal_size);
  void Free();

  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;      // the most a read fills, and the largest raw piece
  uint32_t capacity = 0;  // bytes allocated
  uint32_t length = 0;    // valid bytes from the start of data
  uint32_t offset = 0;    // where the next read appends
};

#endif  // IMPORT_MEDIA_BUFFER_H_
