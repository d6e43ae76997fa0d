// Sha1Hasher: SHA-1 over a message fed in pieces, rendered as upper-case hex.
#ifndef COMMON_SHA1_HASHER_H_
#define COMMON_SHA1_HASHER_H_

#include <cstddef>
#include <cstdint>

class Sha1Hasher {
 public:
  static constexpr size_t kDigestSize = 20;
  // 40 hexadecimal characters and the terminating NUL.
  static constexpr size_t kHexDigestSize = 2 * kDigestSize + 1;

  Sha1Hasher();

  void Reset();
  void Update(const void* data, uint32_t length);
  // Stores the digest, then wipes the message state: Reset before reuse.
  void Final();
  // Writes kHexDigestSize characters; false (nothing written) for null.
  bool GetHexDigest(char* buffer) const;

 private:
  void Transform(const uint8_t* blocks, size_t count);

  uint32_t state_[5];
  uint32_t bit_count_[2];  // low word, high word
  uint8_t block_[64];
  uint8_t digest_[kDigestSize] = {};
  uint32_t work_[16] = {};
};

#endif  // COMMON_SHA1_HASHER_H_
