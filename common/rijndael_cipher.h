// RijndaelCipher: Rijndael with 16-, 24- and 32-byte keys and blocks, in ECB,
// CBC and CFB over whole blocks.
#ifndef COMMON_RIJNDAEL_CIPHER_H_
#define COMMON_RIJNDAEL_CIPHER_H_

#include <cstdint>

// Values outside these are taken as ECB.
enum class RijndaelMode : int32_t { kEcb = 0, kCbc = 1, kCfb = 2 };

// One fixed-size record that allocates nothing. Not ready until MakeKey
// succeeds. The chaining block carries over from one Encrypt or Decrypt call
// to the next, so a message may be processed in several calls of whole
// blocks; only MakeKey starts it over.
class RijndaelCipher {
 public:
  // Reads key_length bytes of `key` and block_length bytes of `chain`.
  // False (not ready) for a null key or chaining block, or a length other
  // than 16, 24 or 32.
  bool MakeKey(const uint8_t* key, const uint8_t* chain, int32_t key_length,
               int32_t block_length);

  // False, writing nothing, when not ready or when `length` is not a positive
  // multiple of the block length. `in` and `out` may be the same buffer.
  bool Encrypt(const uint8_t* in, uint8_t* out, int32_t length,
               RijndaelMode mode);
  bool Decrypt(const uint8_t* in, uint8_t* out, int32_t length,
               RijndaelMode mode);

  // One block of the current block length; nothing when not ready.
  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;

 private:
  static constexpr int kMaxRounds = 14;
  static constexpr int kMaxBlockWords = 8;
  static constexpr int kMaxBlockBytes = 4 * kMaxBlockWords;

  bool ready_ = false;
  uint32_t encrypt_keys_[kMaxRounds + 1][kMaxBlockWords] = {};
  uint32_t decrypt_keys_[kMaxRounds + 1][kMaxBlockWords] = {};
  int32_t key_length_ = 0;
  int32_t block_length_ = 0;
  int32_t rounds_ = 0;
  uint8_t chain_[kMaxBlockBytes] = {};
};

#endif  // COMMON_RIJNDAEL_CIPHER_H_
