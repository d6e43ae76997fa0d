// XorWithKey: the repeating-key scrambling of payloads and the product file.
#ifndef COMMON_XOR_WITH_KEY_H_
#define COMMON_XOR_WITH_KEY_H_

#include <cstdint>

// byte[i] ^= key[i mod key_length]; an empty key leaves the buffer unchanged.
void XorWithKey(uint8_t* buffer, uint32_t length, const uint8_t* key, uint32_t key_length);

#endif  // COMMON_XOR_WITH_KEY_H_
