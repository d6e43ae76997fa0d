// RijndaelCipher: tables built at compile time, key schedule, block rounds
// and the chaining modes.
#include "common/rijndael_cipher.h"

#include <cstring>

namespace {

// Doubles x in the cipher's byte field: a bit shifted out of the top is folded back by XOR with
// 0x1B, so 0x80 becomes 0x1B.
constexpr uint8_t Xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Adds, by XOR, the doublings of a that the bits of b select. Multiply(0x80, 3) is 0x80 ^ 0x1B =
// 0x9B.
constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = Xtime(a)) {
    if (b & 1) product ^= a;
  }
  return product;
}

constexpr uint32_t RotateRight(uint32_t value, int bits) {
  // Zero is handled apart because a shift by 32 bits is undefined for a 32-bit value.
  return bits == 0 ? value : (value >> bits) | (value << (32 - bits));
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) |
         uint32_t{b3};
}

// Enough round constants for the longest schedule: 120 words of a 16-byte key.
constexpr int kRoundConstants = 30;

// Filled by BuildTables and read-only afterwards; the sboxes alone serve the last round, which has
// no column mixing.
struct Tables {
  uint8_t sbox[256];
  uint8_t inverse_sbox[256];
  // Substitution, row shift and column mixing in one lookup per byte row.
  uint32_t encrypt[4][256];
  uint32_t decrypt[4][256];
  // Inverse column mixing alone: turns encryption round keys into the
  // decryption round keys of the equivalent inverse cipher.
  uint32_t key_inverse[4][256];
  uint8_t round_constants[kRoundConstants];
};

constexpr Tables BuildTables() {
  Tables t{};
  // Powers of the generator 3 give the multiplicative inverses.
  uint8_t power[255] = {};
  uint8_t log[256] = {};
  uint8_t x = 1;
  // The powers of 3 run through all 255 nonzero bytes before they repeat, so each one gets a
  // logarithm.
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = Multiply(x, 3);
  }
  for (int i = 0; i < 256; ++i) {
    // Zero has no inverse and maps to itself. The remainder keeps the index in range for i = 1,
    // whose logarithm is 0: 255 becomes 0.
    const uint8_t inverse = i == 0 ? 0 : power[(255 - log[i]) % 255];
    uint8_t s = 0x63;
    for (int bit = 0; bit < 5; ++bit) {
      // XORs in the inverse rotated left by 0 to 4 bits. For i = 1 the inverse is 1, which gives
      // 0x63 ^ 0x1F = 0x7C.
      s ^= static_cast<uint8_t>((inverse << bit) | (inverse >> ((8 - bit) & 7)));
    }
    t.sbox[i] = s;
    t.inverse_sbox[s] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.sbox[i];
    const uint8_t v = t.inverse_sbox[i];
    const uint8_t b = static_cast<uint8_t>(i);
    const uint32_t encrypt = Word(Multiply(s, 2), s, s, Multiply(s, 3));
    const uint32_t decrypt = Word(Multiply(v, 14), Multiply(v, 9),
                                  Multiply(v, 13), Multiply(v, 11));
    const uint32_t key_inverse = Word(Multiply(b, 14), Multiply(b, 9),
                                      Multiply(b, 13), Multiply(b, 11));
    for (int row = 0; row < 4; ++row) {
      // The tables of the other rows are the first one rotated by whole bytes. For i = 0, s is
      // 0x63 and the entries begin 0xC66363A5, 0xA5C66363.
      t.encrypt[row][i] = RotateRight(encrypt, 8 * row);
      t.decrypt[row][i] = RotateRight(decrypt, 8 * row);
      t.key_inverse[row][i] = RotateRight(key_inverse, 8 * row);
    }
  }
  uint8_t rc = 1;
  // Doubling from 1 gives 1, 2, 4 and so on to 0x80, then 0x1B.
  for (int i = 0; i < kRoundConstants; ++i, rc = Xtime(rc)) {
    t.round_constants[i] = rc;
  }
  return t;
}

constexpr Tables kTables = BuildTables();

// The first byte goes to the top of the word, so row 0 of a column is always its highest byte;
// Store is the reverse.
inline uint32_t Load(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void Store(uint32_t value, uint8_t* p) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

inline uint32_t SubWord(uint32_t w) {
  return Word(kTables.sbox[w >> 24], kTables.sbox[(w >> 16) & 0xFF],
              kTables.sbox[(w >> 8) & 0xFF], kTables.sbox[w & 0xFF]);
}

// Row-shift offsets of rows 1 to 3 for a block of `words` columns.
constexpr int Shift1(int) { return 1; }
// Blocks of 8 columns shift rows 2 and 3 one place further than the smaller blocks.
constexpr int Shift2(int words) { return words == 8 ? 3 : 2; }
constexpr int Shift3(int words) { return words == 8 ? 4 : 3; }

// The rounds over a block of kWords columns, row r taken from the column kR
// places on. The column loops are unrolled so the state stays in registers;
// each round is four table lookups per column. The last round substitutes
// only.
template <int kWords, int k1, int k2, int k3>
void Rounds(const uint32_t (*keys)[8], int rounds, const uint32_t (&table)[4][256],
            const uint8_t (&substitution)[256], const uint8_t* in, uint8_t* out) {
  uint32_t a[kWords], t[kWords];
  for (int j = 0; j < kWords; ++j) a[j] = Load(in + 4 * j) ^ keys[0][j];
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    // Every new column reads four old ones, so the results collect in t and replace a only when
    // the round is complete.
    for (int j = 0; j < kWords; ++j) {
      t[j] = table[0][a[j] >> 24] ^ table[1][(a[(j + k1) % kWords] >> 16) & 0xFF] ^
             table[2][(a[(j + k2) % kWords] >> 8) & 0xFF] ^
             table[3][a[(j + k3) % kWords] & 0xFF] ^ keys[r][j];
    }
#pragma GCC unroll 8
    for (int j = 0; j < kWords; ++j) a[j] = t[j];
  }
  // The input was loaded completely before the first round, so writing here may overwrite it.
  for (int j = 0; j < kWords; ++j) {
    const uint32_t last = Word(substitution[a[j] >> 24],
                               substitution[(a[(j + k1) % kWords] >> 16) & 0xFF],
                               substitution[(a[(j + k2) % kWords] >> 8) & 0xFF],
                               substitution[a[(j + k3) % kWords] & 0xFF]);
    Store(last ^ keys[rounds][j], out + 4 * j);
  }
}

template <int kWords>
void EncryptWords(const uint32_t (*keys)[8], int rounds, const uint8_t* in, uint8_t* out) {
  Rounds<kWords, Shift1(kWords), Shift2(kWords), Shift3(kWords)>(
      keys, rounds, kTables.encrypt, kTables.sbox, in, out);
}

// The inverse shifts rows back: the same offsets counted the other way.
template <int kWords>
void DecryptWords(const uint32_t (*keys)[8], int rounds, const uint8_t* in, uint8_t* out) {
  // For 4 columns the offsets 1, 2, 3 become 3, 2, 1; for 8 columns 1, 3, 4 become 7, 5, 4.
  Rounds<kWords, kWords - Shift1(kWords), kWords - Shift2(kWords), kWords - Shift3(kWords)>(
      keys, rounds, kTables.decrypt, kTables.inverse_sbox, in, out);
}

// In bytes, for keys and blocks alike: 4, 6 or 8 words.
bool IsValidLength(int32_t length) {
  return length == 16 || length == 24 || length == 32;
}

void XorInto(uint8_t* target, const uint8_t* source, int32_t length) {
  for (int32_t i = 0; i < length; ++i) target[i] ^= source[i];
}

}  // namespace

bool RijndaelCipher::MakeKey(const uint8_t* key, const uint8_t* chain,
                             int32_t key_length, int32_t block_length) {
  // Cleared first, so a refused call also disables a key that was set before.
  ready_ = false;
  if (key == nullptr || chain == nullptr || !IsValidLength(key_length) ||
      !IsValidLength(block_length)) {
    return false;
  }
  key_length_ = key_length;
  block_length_ = block_length;
  std::memcpy(chain_, chain, block_length);

  const int key_words = key_length / 4;
  const int block_words = block_length / 4;
  // The longer of key and block decides: 16 bytes for both give 4 + 6 = 10 rounds, and 32 bytes
  // for either give 14.
  rounds_ = (key_words > block_words ? key_words : block_words) + 6;

  // The expanded key, (rounds + 1) blocks of words.
  uint32_t w[(kMaxRounds + 1) * kMaxBlockWords];
  // One block of key words for the start and one for each round: 4 * 11 = 44 words when both
  // lengths are 16 bytes.
  const int total = block_words * (rounds_ + 1);
  for (int i = 0; i < key_words; ++i) w[i] = Load(key + 4 * i);
  for (int i = key_words; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % key_words == 0) {
      // At the start of each key-sized group the previous word is rotated left by one byte,
      // substituted and changed by the next constant in its top byte. Group 1 uses constant 0.
      temp = SubWord((temp << 8) | (temp >> 24)) ^
             (uint32_t{kTables.round_constants[i / key_words - 1]} << 24);
    } else if (key_words > 6 && i % key_words == 4) {
      // Only 32-byte keys get this extra substitution, halfway through each group of 8 words.
      temp = SubWord(temp);
    }
    w[i] = w[i - key_words] ^ temp;
  }

  for (int r = 0; r <= rounds_; ++r) {
    for (int j = 0; j < block_words; ++j) {
      const uint32_t k = w[r * block_words + j];
      encrypt_keys_[r][j] = k;
      // Reverse round order; inner rounds pass through inverse mixing.
      uint32_t& d = decrypt_keys_[rounds_ - r][j];
      // The first and last keys stay unmixed, since they border the plaintext and the final round,
      // which mixes no columns.
      if (r == 0 || r == rounds_) {
        d = k;
      } else {
        d = kTables.key_inverse[0][k >> 24] ^
            kTables.key_inverse[1][(k >> 16) & 0xFF] ^
            kTables.key_inverse[2][(k >> 8) & 0xFF] ^
            kTables.key_inverse[3][k & 0xFF];
      }
    }
  }
  // Set last, once both key schedules are complete.
  ready_ = true;
  return true;
}

// Without a key the output is left untouched. MakeKey admits only three block lengths, so the
// default case means 32 bytes.
void RijndaelCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  if (!ready_) return;
  switch (block_length_) {
    case 16: EncryptWords<4>(encrypt_keys_, rounds_, in, out); break;
    case 24: EncryptWords<6>(encrypt_keys_, rounds_, in, out); break;
    default: EncryptWords<8>(encrypt_keys_, rounds_, in, out); break;
  }
}

void RijndaelCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  if (!ready_) return;
  switch (block_length_) {
    case 16: DecryptWords<4>(decrypt_keys_, rounds_, in, out); break;
    case 24: DecryptWords<6>(decrypt_keys_, rounds_, in, out); break;
    default: DecryptWords<8>(decrypt_keys_, rounds_, in, out); break;
  }
}

// Each block goes through `block` first, so the output may overwrite the
// input it came from.
bool RijndaelCipher::Encrypt(const uint8_t* in, uint8_t* out, int32_t length,
                             RijndaelMode mode) {
  // No padding is added: with 16-byte blocks a length of 32 is accepted, while 0 and 20 are
  // refused before anything is written.
  if (!ready_ || length <= 0 || length % block_length_ != 0) return false;
  uint8_t block[kMaxBlockBytes];
  for (int32_t done = 0; done < length; done += block_length_) {
    switch (mode) {
      case RijndaelMode::kCbc:
        // The chain takes in the plaintext, and its encryption is both the output and the next
        // chain. chain_ outlives the call, so one message may be processed in several consecutive
        // calls.
        XorInto(chain_, in + done, block_length_);
        EncryptBlock(chain_, block);
        std::memcpy(chain_, block, block_length_);
        break;
      case RijndaelMode::kCfb:
        // The encrypted chain serves as a mask for the plaintext; the masked result becomes the
        // next chain.
        EncryptBlock(chain_, block);
        XorInto(block, in + done, block_length_);
        std::memcpy(chain_, block, block_length_);
        break;
      default:
        // Each block stands alone here, and chain_ is neither read nor changed.
        EncryptBlock(in + done, block);
        break;
    }
    std::memcpy(out + done, block, block_length_);
  }
  return true;
}

// Moves the same chain_ forward as Encrypt does, so decrypting from the start of a message needs
// the chain set again by MakeKey.
bool RijndaelCipher::Decrypt(const uint8_t* in, uint8_t* out, int32_t length,
                             RijndaelMode mode) {
  if (!ready_ || length <= 0 || length % block_length_ != 0) return false;
  uint8_t block[kMaxBlockBytes];
  for (int32_t done = 0; done < length; done += block_length_) {
    switch (mode) {
      case RijndaelMode::kCbc:
        DecryptBlock(in + done, block);
        XorInto(block, chain_, block_length_);
        // Saves the ciphertext for the next block before the copy below can overwrite it, as
        // happens when in and out are the same buffer.
        std::memcpy(chain_, in + done, block_length_);
        break;
      case RijndaelMode::kCfb:
        // The mask is rebuilt exactly as in encryption, so this mode runs the cipher forward in
        // both directions and does not use the decryption keys.
        EncryptBlock(chain_, block);
        XorInto(block, in + done, block_length_);
        std::memcpy(chain_, in + done, block_length_);
        break;
      default:
        DecryptBlock(in + done, block);
        break;
    }
    std::memcpy(out + done, block, block_length_);
  }
  return true;
}
