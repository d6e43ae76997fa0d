// Bytes as upper-case hexadecimal text, the form digests are stored and sent in.
#ifndef COMMON_HEX_TEXT_H_
#define COMMON_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>

// Writes 2 * count characters, high nibble first, and no terminator.
void FormatUpperHex(const uint8_t* bytes, size_t count, char* out);

#endif  // COMMON_HEX_TEXT_H_
