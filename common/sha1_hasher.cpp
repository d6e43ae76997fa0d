// Sha1Hasher: buffering, padding, the final wipe and the hex form.
#include "common/sha1_hasher.h"

#include <cstring>

#include "common/hex_text.h"
#include "common/sha1_compress.h"

Sha1Hasher::Sha1Hasher() { Reset(); }

void Sha1Hasher::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xEFCDAB89;
  state_[2] = 0x98BADCFE;
  state_[3] = 0x10325476;
  state_[4] = 0xC3D2E1F0;
  bit_count_[0] = 0;
  bit_count_[1] = 0;
}

// A run of whole blocks stays in one call so the SHA extensions keep the
// state in registers across it.
void Sha1Hasher::Transform(const uint8_t* blocks, size_t count) {
  if (HasShaExtensions()) {
    Sha1CompressShaExtensions(state_, blocks, count);
  } else {
    Sha1CompressPortable(state_, blocks, count, work_);
  }
}

void Sha1Hasher::Update(const void* data, uint32_t length) {
  if (length == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(data);
  const uint32_t buffered = (bit_count_[0] >> 3) & 63;

  const uint32_t low_bits = length << 3;
  bit_count_[0] += low_bits;
  bit_count_[1] += (length >> 29) + (bit_count_[0] < low_bits ? 1 : 0);

  uint32_t used = 0;
  if (buffered + length >= 64) {
    used = 64 - buffered;
    std::memcpy(block_ + buffered, input, used);
    Transform(block_, 1);
    const uint32_t whole = (length - used) / 64;
    if (whole > 0) {
      Transform(input + used, whole);
      used += whole * 64;
    }
    std::memcpy(block_, input + used, length - used);
  } else {
    std::memcpy(block_ + buffered, input, length);
  }
}

void Sha1Hasher::Final() {
  uint8_t length_bytes[8];
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = static_cast<uint8_t>(bit_count_[1] >> (24 - 8 * i));
    length_bytes[4 + i] = static_cast<uint8_t>(bit_count_[0] >> (24 - 8 * i));
  }
  const uint32_t buffered = (bit_count_[0] >> 3) & 63;
  static const uint8_t kPadding[64] = {0x80};
  const uint32_t pad = (buffered < 56 ? 56 : 120) - buffered;
  Update(kPadding, pad);
  Update(length_bytes, 8);

  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      digest_[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    }
  }

  // The compression over the wiped block leaves no message word behind in
  // the work area either.
  std::memset(block_, 0, sizeof(block_));
  std::memset(state_, 0, sizeof(state_));
  std::memset(bit_count_, 0, sizeof(bit_count_));
  Sha1CompressPortable(state_, block_, 1, work_);
}

bool Sha1Hasher::GetHexDigest(char* buffer) const {
  if (buffer == nullptr) return false;
  FormatUpperHex(digest_, kDigestSize, buffer);
  buffer[2 * kDigestSize] = '\0';
  return true;
}
