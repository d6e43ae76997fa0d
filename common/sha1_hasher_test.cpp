/*
 * Checks a SHA-1 hasher against fixed digests and against OpenSSL. The helpers make repeatable
 * input, feed it through Update and Final in pieces of a chosen size, and return the digest as
 * upper-case hex, so tests compare plain strings. The cases aim at block edges, the message length
 * count and reuse after Reset. The last test compares two block compression functions directly.
 */
#include "common/sha1_hasher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "common/sha1_compress.h"

namespace {

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every run and a failure
// can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

std::string HexOf(Sha1Hasher& hasher) {
  char hex[Sha1Hasher::kHexDigestSize];
  // Filled with 'x' so that a terminator left unwritten fails the check on hex[40] instead of
  // passing on a stray zero.
  std::memset(hex, 'x', sizeof(hex));
  EXPECT_TRUE(hasher.GetHexDigest(hex));
  EXPECT_EQ(hex[40], '\0');
  return std::string(hex);
}

std::string DigestInPieces(const uint8_t* data, size_t size, size_t piece) {
  Sha1Hasher hasher;
  // piece must not be 0, or done would never advance. With size 1000 and piece 7 the last update
  // takes the 6 bytes left; with size 0 there is no update.
  for (size_t done = 0; done < size; done += piece) {
    hasher.Update(data + done, static_cast<uint32_t>(std::min(piece, size - done)));
  }
  hasher.Final();
  return HexOf(hasher);
}

// OpenSSL's SHA-1, the reference the hasher must agree with.
class ReferenceSha1 {
 public:
  ReferenceSha1() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(context_, EVP_sha1(), nullptr);
  }
  ~ReferenceSha1() { EVP_MD_CTX_free(context_); }
  void Update(const uint8_t* data, size_t size) { EVP_DigestUpdate(context_, data, size); }
  // Finishes the context, so it is called once, after the last Update.
  std::string Hex() {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_, digest, &size);
    std::string hex(2 * size, '\0');
    FormatUpperHex(digest, size, hex.data());
    return hex;
  }

 private:
  EVP_MD_CTX* context_;
};

std::string OpenSslHex(const uint8_t* data, size_t size) {
  ReferenceSha1 reference;
  reference.Update(data, size);
  return reference.Hex();
}

TEST(Sha1HasherTest, StandardVectorsInUpperCase) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.message.data());
    // A piece of size + 1 stays above 0 for the empty message and still passes the others in one
    // update.
    EXPECT_EQ(DigestInPieces(data, c.message.size(), c.message.size() + 1), c.digest)
        << c.message.size();
  }
}

TEST(Sha1HasherTest, EverySplitGivesTheSameDigest) {
  const std::vector<uint8_t> message = RandomBytes(1000, 1);
  const std::string expected = OpenSslHex(message.data(), message.size());
  for (size_t piece : {size_t{1000}, size_t{1}, size_t{7}, size_t{63}, size_t{64},
                       size_t{65}, size_t{128}, size_t{999}}) {
    EXPECT_EQ(DigestInPieces(message.data(), message.size(), piece), expected)
        << "pieces of " << piece;
  }
}

TEST(Sha1HasherTest, LengthsAroundThePaddingBoundaries) {
  const std::vector<uint8_t> message = RandomBytes(130, 2);
  // Padding adds at least one byte and an 8-byte length: 55 + 9 fills one 64-byte block, while 56
  // needs a second. 119 and 120 meet the same edge one block later.
  for (size_t size : {55, 56, 63, 64, 65, 119, 120, 128}) {
    EXPECT_EQ(DigestInPieces(message.data(), size, size), OpenSslHex(message.data(), size))
        << size;
  }
}

// Past 512 MiB the bit count carries into its high word.
TEST(Sha1HasherTest, BitCountCarriesIntoTheHighWord) {
  const std::vector<uint8_t> piece = RandomBytes(1 << 20, 3);
  Sha1Hasher hasher;
  ReferenceSha1 reference;
  for (int i = 0; i < 513; ++i) {
    // 513 updates of 1,048,575 bytes make 4,303,351,800 bits, just past 2^32.
    hasher.Update(piece.data(), static_cast<uint32_t>(piece.size() - 1));
    reference.Update(piece.data(), piece.size() - 1);
  }
  hasher.Final();
  EXPECT_EQ(HexOf(hasher), reference.Hex());
}

TEST(Sha1HasherTest, DigestOutlivesTheWipeAndResetStartsOver) {
  Sha1Hasher hasher;
  hasher.Update("abc", 3);
  hasher.Update("", 0);
  hasher.Final();
  EXPECT_EQ(HexOf(hasher), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_FALSE(hasher.GetHexDigest(nullptr));

  hasher.Reset();
  // Nothing was added since Reset, so bytes or state left from "abc" would show as a digest other
  // than the empty message's.
  hasher.Final();
  EXPECT_EQ(HexOf(hasher), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1CompressTest, ShaExtensionsMatchThePortableForm) {
  if (!HasShaExtensions()) GTEST_SKIP() << "no SHA extensions on this processor";
  const std::vector<uint8_t> blocks = RandomBytes(64 * 37, 4);
  for (size_t count : {1, 2, 37}) {
    uint32_t portable[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint32_t extensions[5];
    // Each form updates its state in place, so both need their own copy of the same start.
    std::memcpy(extensions, portable, sizeof(portable));
    uint32_t work[16];
    Sha1CompressPortable(portable, blocks.data(), count, work);
    Sha1CompressShaExtensions(extensions, blocks.data(), count);
    EXPECT_EQ(std::memcmp(portable, extensions, sizeof(portable)), 0) << count;
  }
}

}  // namespace
