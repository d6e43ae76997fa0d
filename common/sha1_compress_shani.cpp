// SHA-1 compression on the SHA extensions; built with -msha -msse4.1 and only
// called when the processor reports them.
#include <immintrin.h>

#include "common/sha1_compress.h"

namespace {

// The next four schedule words from the previous sixteen (oldest first).
inline __m128i NextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
}

}  // namespace

// Four rounds: E of the group comes from A of the state before the previous
// group, plus the group's schedule words.
#define SHA1_ROUNDS4(words, func)                           \
  do {                                                      \
    const __m128i e = _mm_sha1nexte_epu32(previous, words); \
    previous = abcd;                                        \
    abcd = _mm_sha1rnds4_epu32(abcd, e, func);              \
  } while (0)

void Sha1CompressShaExtensions(uint32_t state[5], const uint8_t* blocks,
                               size_t count) {
  // Bytes of each word reversed: the message is big-endian.
  const __m128i byte_order =
      _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // A in the highest lane, D in the lowest; E in the highest lane of its own.
  __m128i abcd = _mm_shuffle_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e_in = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (size_t n = 0; n < count; ++n, blocks += 64) {
    const __m128i* block = reinterpret_cast<const __m128i*>(blocks);
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e_in;
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(block + 0), byte_order);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(block + 1), byte_order);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(block + 2), byte_order);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(block + 3), byte_order);

    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e_in, w0), 0);
    SHA1_ROUNDS4(w1, 0);
    SHA1_ROUNDS4(w2, 0);
    SHA1_ROUNDS4(w3, 0);
    w0 = NextWords(w0, w1, w2, w3);
    SHA1_ROUNDS4(w0, 0);
    w1 = NextWords(w1, w2, w3, w0);
    SHA1_ROUNDS4(w1, 1);
    w2 = NextWords(w2, w3, w0, w1);
    SHA1_ROUNDS4(w2, 1);
    w3 = NextWords(w3, w0, w1, w2);
    SHA1_ROUNDS4(w3, 1);
    w0 = NextWords(w0, w1, w2, w3);
    SHA1_ROUNDS4(w0, 1);
    w1 = NextWords(w1, w2, w3, w0);
    SHA1_ROUNDS4(w1, 1);
    w2 = NextWords(w2, w3, w0, w1);
    SHA1_ROUNDS4(w2, 2);
    w3 = NextWords(w3, w0, w1, w2);
    SHA1_ROUNDS4(w3, 2);
    w0 = NextWords(w0, w1, w2, w3);
    SHA1_ROUNDS4(w0, 2);
    w1 = NextWords(w1, w2, w3, w0);
    SHA1_ROUNDS4(w1, 2);
    w2 = NextWords(w2, w3, w0, w1);
    SHA1_ROUNDS4(w2, 2);
    w3 = NextWords(w3, w0, w1, w2);
    SHA1_ROUNDS4(w3, 3);
    w0 = NextWords(w0, w1, w2, w3);
    SHA1_ROUNDS4(w0, 3);
    w1 = NextWords(w1, w2, w3, w0);
    SHA1_ROUNDS4(w1, 3);
    w2 = NextWords(w2, w3, w0, w1);
    SHA1_ROUNDS4(w2, 3);
    w3 = NextWords(w3, w0, w1, w2);
    SHA1_ROUNDS4(w3, 3);

    e_in = _mm_sha1nexte_epu32(previous, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state),
                   _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e_in, 3));
}

#undef SHA1_ROUNDS4
