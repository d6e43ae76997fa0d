// The portable SHA-1 compression, fully unrolled over its 80 steps, and the
// run-time check for the SHA extensions.
#include "common/sha1_compress.h"

#include <cpuid.h>

namespace {

// `bits` must be 1 to 31, because 0 would shift right by 32, which is undefined; the callers use
// 1, 5 and 30.
inline uint32_t Rotl(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Read byte by byte, so `p` needs no alignment and the host's byte order does not matter: 61 62 63
// 80 gives 0x61626380.
inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Where a bit of b is 1 the result is c's bit, since d ^ (c ^ d) = c; where it is 0, d's.
inline uint32_t Choose(uint32_t b, uint32_t c, uint32_t d) {
  return d ^ (b & (c ^ d));
}
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t Majority(uint32_t b, uint32_t c, uint32_t d) {
  return (b & c) | (d & (b | c));
}

constexpr uint32_t kK0 = 0x5A827999;
constexpr uint32_t kK1 = 0x6ED9EBA1;
constexpr uint32_t kK2 = 0x8F1BBCDC;
constexpr uint32_t kK3 = 0xCA62C1D6;

}  // namespace

// Schedule word t: the first sixteen come from the block, the rest are kept
// in a ring of sixteen.
#define W_LOAD(t) (w[t] = LoadBigEndian(block + 4 * (t)))
// Modulo 16 the offsets 13, 8, 2 and 0 mean t-3, t-8, t-14 and t-16. Word 16 combines w[13], w[8],
// w[2] and w[0], then overwrites w[0], the one entry no later word needs; words must therefore be
// made in order, once each.
#define W_NEXT(t)                                                   \
  (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^      \
                          w[((t) + 2) & 15] ^ w[(t) & 15],          \
                      1))
// One step with the variables renamed in place of the rotation of a..e.
#define STEP(a, b, c, d, e, func, k, word)                   \
  do {                                                       \
    e += Rotl(a, 5) + func(b, c, d) + (word) + (k);          \
    b = Rotl(b, 30);                                         \
  } while (0)
// Five renamings bring every variable back to its own name, so groups can follow one another
// without moving values.
#define FIVE_STEPS(t, func, k, schedule)                  \
  do {                                                    \
    STEP(a, b, c, d, e, func, k, schedule((t) + 0));      \
    STEP(e, a, b, c, d, func, k, schedule((t) + 1));      \
    STEP(d, e, a, b, c, func, k, schedule((t) + 2));      \
    STEP(c, d, e, a, b, func, k, schedule((t) + 3));      \
    STEP(b, c, d, e, a, func, k, schedule((t) + 4));      \
  } while (0)

// On return `work` still holds the last sixteen schedule words; with a count of zero, neither it
// nor `state` changes.
void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks,
                          size_t count, uint32_t work[16]) {
  uint32_t* const w = work;
  for (size_t n = 0; n < count; ++n) {
    const uint8_t* const block = blocks + 64 * n;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3],
             e = state[4];

    FIVE_STEPS(0, Choose, kK0, W_LOAD);
    FIVE_STEPS(5, Choose, kK0, W_LOAD);
    FIVE_STEPS(10, Choose, kK0, W_LOAD);
    // Written out because the schedule changes inside this group: word 15 is the last from the
    // block, 16 the first derived.
    STEP(a, b, c, d, e, Choose, kK0, W_LOAD(15));
    STEP(e, a, b, c, d, Choose, kK0, W_NEXT(16));
    STEP(d, e, a, b, c, Choose, kK0, W_NEXT(17));
    STEP(c, d, e, a, b, Choose, kK0, W_NEXT(18));
    STEP(b, c, d, e, a, Choose, kK0, W_NEXT(19));

    FIVE_STEPS(20, Parity, kK1, W_NEXT);
    FIVE_STEPS(25, Parity, kK1, W_NEXT);
    FIVE_STEPS(30, Parity, kK1, W_NEXT);
    FIVE_STEPS(35, Parity, kK1, W_NEXT);

    FIVE_STEPS(40, Majority, kK2, W_NEXT);
    FIVE_STEPS(45, Majority, kK2, W_NEXT);
    FIVE_STEPS(50, Majority, kK2, W_NEXT);
    FIVE_STEPS(55, Majority, kK2, W_NEXT);

    FIVE_STEPS(60, Parity, kK3, W_NEXT);
    FIVE_STEPS(65, Parity, kK3, W_NEXT);
    FIVE_STEPS(70, Parity, kK3, W_NEXT);
    FIVE_STEPS(75, Parity, kK3, W_NEXT);

    // 80 steps are a multiple of five, so a to e line up with state[0] to state[4] again.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef FIVE_STEPS
#undef STEP
#undef W_NEXT
#undef W_LOAD

// Asked of cpuid itself: clang does not know "sha" as a __builtin_cpu_supports feature.
bool HasShaExtensions() {
  // The lambda runs on the first call only; later calls reuse its answer.
  static const bool available = [] {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1)) return false;
    // The count form is needed because leaf 7 has subleaves; it returns 0 when the processor lacks
    // the leaf, and ebx is then not consulted.
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA) != 0;
  }();
  return available;
}
