/*
 * Checks RijndaelCipher through its public calls, against published answers, against OpenSSL and
 * against its own output reached by another route. FromHex and Sequence supply the bytes; each
 * test keys a cipher with MakeKey, runs whole blocks through it and compares buffers. Because a
 * cipher keeps its chaining block between calls, a comparison in a chaining mode is meaningful
 * only from a known start, so the tests key again or take a new object before it, except where the
 * carry-over itself is under test.
 */
#include "common/rijndael_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns two digits at a time into one byte, so "2b7e" gives 0x2b, 0x7e. A leftover odd digit is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Repeatable filler that wraps at 256: Sequence(16, 200) runs 200, 207, up to 249, then 0. As 7 is
// odd, no value recurs within 256 bytes, so swapped or repeated blocks show up in a comparison.
std::vector<uint8_t> Sequence(size_t size, uint8_t start) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(start + 7 * i);
  return bytes;
}

// Known answers, one block in ECB: the AES examples of FIPS 197 for each key
// length, and the designers' 256-bit-block results for their example.
TEST(RijndaelCipherTest, KnownAnswers) {
  struct Case {
    int key_length;
    int block_length;
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {16, 16, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, 16, "000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, 16, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {16, 16, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      {16, 32, "2b7e151628aed2a6abf7158809cf4f3c",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
       "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19"},
      {24, 32, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
       "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2"},
      {32, 32, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
       "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
  };
  // MakeKey refuses a null chaining block whatever mode follows, so ECB needs one too; 32 bytes
  // cover the longest block.
  const std::vector<uint8_t> chain(32, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.plain);
    const std::vector<uint8_t> key = FromHex(c.key);
    const std::vector<uint8_t> plain = FromHex(c.plain);
    const std::vector<uint8_t> expected = FromHex(c.cipher);
    RijndaelCipher cipher;
    ASSERT_TRUE(cipher.MakeKey(key.data(), chain.data(), c.key_length, c.block_length));
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(cipher.Encrypt(plain.data(), out.data(), c.block_length, RijndaelMode::kEcb));
    EXPECT_EQ(out, expected);
    // Starts from the published cipher text, not from `out`, so a mistake in Encrypt cannot be
    // cancelled by a matching one in Decrypt.
    ASSERT_TRUE(cipher.Decrypt(expected.data(), out.data(), c.block_length, RijndaelMode::kEcb));
    EXPECT_EQ(out, plain);
  }
}

// With 16-byte blocks the chaining modes must agree with OpenSSL's AES.
TEST(RijndaelCipherTest, ChainingModesAgreeWithOpenSslAes) {
  const std::vector<uint8_t> key = Sequence(32, 3);
  const std::vector<uint8_t> chain = Sequence(16, 200);
  // 80 bytes are five 16-byte blocks, so four of them depend on the chaining from an earlier
  // block.
  const std::vector<uint8_t> plain = Sequence(80, 11);
  struct Case {
    RijndaelMode mode;
    // Points to a method table that OpenSSL owns, so it is not freed here.
    const EVP_CIPHER* reference;
  } cases[] = {{RijndaelMode::kCbc, EVP_aes_256_cbc()},
               {RijndaelMode::kCfb, EVP_aes_256_cfb128()}};
  for (const Case& c : cases) {
    std::vector<uint8_t> expected(plain.size());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(context, c.reference, nullptr, key.data(), chain.data()), 1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &written, plain.data(),
                                static_cast<int>(plain.size())),
              1);
    EVP_CIPHER_CTX_free(context);
    // No final call is made to OpenSSL, so all output must come from the update; it does because
    // 80 is a multiple of 16.
    ASSERT_EQ(written, static_cast<int>(plain.size()));

    RijndaelCipher cipher;
    ASSERT_TRUE(cipher.MakeKey(key.data(), chain.data(), 32, 16));
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(cipher.Encrypt(plain.data(), out.data(), 80, c.mode));
    EXPECT_EQ(out, expected) << static_cast<int>(c.mode);
  }
}

TEST(RijndaelCipherTest, ChainingCarriesAcrossCallsUntilTheNextKey) {
  const std::vector<uint8_t> key = Sequence(32, 1);
  const std::vector<uint8_t> chain = Sequence(32, 90);
  const std::vector<uint8_t> plain = Sequence(96, 5);
  RijndaelCipher cipher;
  ASSERT_TRUE(cipher.MakeKey(key.data(), chain.data(), 32, 32));
  std::vector<uint8_t> whole(96);
  ASSERT_TRUE(cipher.Encrypt(plain.data(), whole.data(), 96, RijndaelMode::kCbc));

  // The 96-byte call left the chaining at its last cipher block; keying again puts `chain` back so
  // the pieces start where the whole did.
  ASSERT_TRUE(cipher.MakeKey(key.data(), chain.data(), 32, 32));
  std::vector<uint8_t> parts(96);
  // Blocks at offsets 0, 32 and 64, each call relying on the chaining block the one before it
  // left.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(cipher.Encrypt(plain.data() + 32 * i, parts.data() + 32 * i, 32,
                               RijndaelMode::kCbc));
  }
  EXPECT_EQ(parts, whole);

  // Without a new key the chaining continues; with one it starts over.
  std::vector<uint8_t> first(32);
  // Here the chaining block is the third cipher block, not `chain`, so the same first plain block
  // must encrypt differently.
  ASSERT_TRUE(cipher.Encrypt(plain.data(), first.data(), 32, RijndaelMode::kCbc));
  EXPECT_NE(0, std::memcmp(first.data(), whole.data(), 32));
  ASSERT_TRUE(cipher.MakeKey(key.data(), chain.data(), 32, 32));
  ASSERT_TRUE(cipher.Encrypt(plain.data(), first.data(), 32, RijndaelMode::kCbc));
  EXPECT_EQ(0, std::memcmp(first.data(), whole.data(), 32));
}

TEST(RijndaelCipherTest, RefusalsWriteNothingAndKeepTheChaining) {
  const std::vector<uint8_t> key = Sequence(32, 1);
  const std::vector<uint8_t> chain = Sequence(32, 2);
  const std::vector<uint8_t> plain = Sequence(64, 3);
  // A filler that any stray write would most likely disturb; `untouched` keeps a copy to compare
  // with.
  std::vector<uint8_t> out(64, 0xEE);
  const std::vector<uint8_t> untouched = out;

  RijndaelCipher fresh;
  EXPECT_FALSE(fresh.Encrypt(plain.data(), out.data(), 32, RijndaelMode::kCbc));
  fresh.EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(out, untouched);

  // Each row breaks one argument and leaves the rest valid: key length 20, block length 8, key
  // length 0, a null key, a null chaining block.
  struct Arguments {
    const uint8_t* key;
    const uint8_t* chain;
    int key_length;
    int block_length;
  } bad[] = {{key.data(), chain.data(), 20, 32}, {key.data(), chain.data(), 32, 8},
             {key.data(), chain.data(), 0, 16},  {nullptr, chain.data(), 32, 32},
             {key.data(), nullptr, 32, 32}};
  for (const Arguments& b : bad) {
    RijndaelCipher cipher;
    // Keyed successfully first, so the refusals below prove that a failed MakeKey also withdraws
    // the earlier key.
    ASSERT_TRUE(cipher.MakeKey(key.data(), chain.data(), 32, 32));
    EXPECT_FALSE(cipher.MakeKey(b.key, b.chain, b.key_length, b.block_length));
    EXPECT_FALSE(cipher.Encrypt(plain.data(), out.data(), 32, RijndaelMode::kEcb));
    EXPECT_FALSE(cipher.Decrypt(plain.data(), out.data(), 32, RijndaelMode::kEcb));
    EXPECT_EQ(out, untouched);
  }

  RijndaelCipher reference;
  ASSERT_TRUE(reference.MakeKey(key.data(), chain.data(), 32, 32));
  std::vector<uint8_t> expected(64);
  ASSERT_TRUE(reference.Encrypt(plain.data(), expected.data(), 64, RijndaelMode::kCbc));

  RijndaelCipher cipher;
  ASSERT_TRUE(cipher.MakeKey(key.data(), chain.data(), 32, 32));
  // Zero is not positive, 33 and 31 miss a multiple of 32 by one either way, and -32 is a multiple
  // but negative.
  for (int length : {0, 33, 31, -32}) {
    EXPECT_FALSE(cipher.Encrypt(plain.data(), out.data(), length, RijndaelMode::kCbc)) << length;
    EXPECT_FALSE(cipher.Decrypt(plain.data(), out.data(), length, RijndaelMode::kCbc)) << length;
  }
  EXPECT_EQ(out, untouched);
  // Had a refused call moved the chaining block, this first accepted one would differ from the
  // reference.
  ASSERT_TRUE(cipher.Encrypt(plain.data(), out.data(), 64, RijndaelMode::kCbc));
  EXPECT_EQ(out, expected);
}

TEST(RijndaelCipherTest, RoundTripInEveryModeAndLength) {
  // Long enough for the largest key; shorter lengths use only its leading bytes.
  const std::vector<uint8_t> key = Sequence(32, 21);
  const std::vector<uint8_t> chain = Sequence(32, 77);
  // The value 7 names no mode and is taken as ECB, so it must round-trip too.
  const RijndaelMode modes[] = {RijndaelMode::kEcb, RijndaelMode::kCbc, RijndaelMode::kCfb,
                                static_cast<RijndaelMode>(7)};
  for (int key_length : {16, 24, 32}) {
    for (int block_length : {16, 24, 32}) {
      // Four blocks: 64, 96 or 128 bytes.
      const std::vector<uint8_t> plain = Sequence(4 * block_length, 9);
      const int size = static_cast<int>(plain.size());
      for (RijndaelMode mode : modes) {
        SCOPED_TRACE(::testing::Message() << key_length << "/" << block_length << " mode "
                                          << static_cast<int>(mode));
        // Two objects, since encrypting moves the chaining block on; a shared one would begin
        // deciphering from the wrong block.
        RijndaelCipher encrypt, decrypt;
        ASSERT_TRUE(encrypt.MakeKey(key.data(), chain.data(), key_length, block_length));
        ASSERT_TRUE(decrypt.MakeKey(key.data(), chain.data(), key_length, block_length));
        std::vector<uint8_t> sealed(plain.size());
        ASSERT_TRUE(encrypt.Encrypt(plain.data(), sealed.data(), size, mode));
        // Without this, a cipher that merely copied its input would pass the round trip.
        EXPECT_NE(sealed, plain);
        // Deciphered in place.
        std::vector<uint8_t> opened = sealed;
        // In CBC and CFB a cipher block is needed again for the block after it, so overwriting the
        // input tests that it is kept in time.
        ASSERT_TRUE(decrypt.Decrypt(opened.data(), opened.data(), size, mode));
        EXPECT_EQ(opened, plain);
      }
    }
  }
}

}  // namespace
