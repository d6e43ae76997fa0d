// Sha1Of: the SHA-1 digest of bytes by OpenSSL, for checks independent of the host's hasher.
#ifndef TESTING_SHA1_OF_H_
#define TESTING_SHA1_OF_H_

#include <openssl/sha.h>

#include <string>
#include <string_view>

#include "common/hex_text.h"

// 40 upper-case hexadecimal characters, as the host answers digests.
inline std::string Sha1Of(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  char hex[2 * SHA_DIGEST_LENGTH];
  FormatUpperHex(digest, SHA_DIGEST_LENGTH, hex);
  return std::string(hex, sizeof(hex));
}

#endif  // TESTING_SHA1_OF_H_
