// Repeating-key XOR.
#include "common/xor_with_key.h"

// XORs the buffer in place, so a second pass with the same key restores it.
void XorWithKey(uint8_t* buffer, uint32_t length, const uint8_t* key, uint32_t key_length) {
  if (key_length == 0) return;
  for (uint32_t i = 0, k = 0; i < length; ++i) {
    buffer[i] ^= key[k];
    if (++k == key_length) k = 0;
  }
}
