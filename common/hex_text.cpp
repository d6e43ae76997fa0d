// Upper-case hexadecimal formatting of byte runs.
#include "common/hex_text.h"

void FormatUpperHex(const uint8_t* bytes, size_t count, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}
