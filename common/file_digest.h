// Digests of an open file, read in large pieces with progress and cancel.
#ifndef COMMON_FILE_DIGEST_H_
#define COMMON_FILE_DIGEST_H_

#include <string>

#include "platform/event.h"
#include "platform/file_system.h"

enum FileDigestAlgorithm {
  kFileDigestSha1 = 0,
  kFileDigestMd5 = 1,
};

// Digests `file` from its current position to its end and returns the digest
// in upper-case hex (40 characters for SHA-1, 32 for MD5). After each read
// *percent (when given) is the share of the file's size read so far. Stops
// before any read once `cancel` (when given) is set. The empty string for a
// null or closed file, a failed read, a cancel or an unknown algorithm.
std::string HashFileHex(platform::File* file, int algorithm, int* percent,
                        platform::Event* cancel);
std::string HashFileSha1Hex(platform::File* file, int* percent,
                            platform::Event* cancel);

#endif  // COMMON_FILE_DIGEST_H_
