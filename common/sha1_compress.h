// The SHA-1 compression function: a portable unrolled form and one on the
// processor's SHA extensions, chosen once at run time.
#ifndef COMMON_SHA1_COMPRESS_H_
#define COMMON_SHA1_COMPRESS_H_

#include <cstddef>
#include <cstdint>

// Each compresses `count` consecutive 64-byte blocks into `state`.
// The portable form uses `work` (sixteen words) for the message schedule.
void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks,
                          size_t count, uint32_t work[16]);
void Sha1CompressShaExtensions(uint32_t state[5], const uint8_t* blocks,
                               size_t count);

// True when the processor has the SHA extensions (and SSE4.1 around them).
bool HasShaExtensions();

#endif  // COMMON_SHA1_COMPRESS_H_
