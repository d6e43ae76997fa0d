// Tests of the Login decipher against the designers' published Rijndael-256 example.
#include "filehost/login_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The designers' published example with a 32-byte key and a 32-byte block, ECB.
struct Vector {
  Bytes key, plain, cipher;
};
Vector PublishedVector() {
  return {FromHex("2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe"),
          FromHex("3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8"),
          FromHex("a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a")};
}

LoginBlock Xor(const Bytes& a, const Bytes& b) {
  LoginBlock out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

std::string_view AsText(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// CBC over one block: the plaintext the client sent is P xor chain. With the
// chain set so that the client's plaintext is "<a/>" NUL and padding, the
// published ciphertext must decipher to "<a/>".
TEST(LoginPayloadTest, DeciphersThePublishedVectorInCbc) {
  Vector v = PublishedVector();
  Bytes client_plain = {'<', 0, 'a', 0, '/', 0, '>', 0, 0, 0};
  client_plain.resize(32, 'p');
  LoginBlock chain = Xor(v.plain, client_plain);
  EXPECT_EQ(DecipherLoginPayload(v.cipher, AsText(v.key), chain), "<a/>");
}

// Two blocks: the second is chained from the first ciphertext block, so the
// published ciphertext twice deciphers to (P xor chain) then (P xor C).
TEST(LoginPayloadTest, ChainsTheSecondBlockFromTheFirst) {
  Vector v = PublishedVector();
  std::u16string first = u"<login>abcdefghi";  // 16 code units, no NUL
  Bytes client_plain;
  for (char16_t unit : first) client_plain.insert(client_plain.end(), {uint8_t(unit), uint8_t(unit >> 8)});
  LoginBlock chain = Xor(v.plain, client_plain);
  Bytes payload = v.cipher;
  payload.insert(payload.end(), v.cipher.begin(), v.cipher.end());
  // P xor C of the vector, as code units: no NUL, so the text runs to the end.
  std::u16string second = {0xd796, 0xb9f0, 0xa1d5, 0x2900, 0x2935, 0x5832, 0x5ea8, 0xf2b0,
                           0xc6e2, 0xb36c, 0xb342, 0xcc8e, 0x0a9c, 0x6f72, 0xbac1, 0xb2a8};
  EXPECT_EQ(DecipherLoginPayload(payload, AsText(v.key), chain),
            platform::Utf16ToUtf8(first + second));
}

TEST(LoginPayloadTest, RefusesPayloadsTheCipherCannotTake) {
  Vector v = PublishedVector();
  LoginBlock chain{};
  for (size_t size : {0, 1, 31, 33, 48}) {
    Bytes payload(size, 0x41);
    EXPECT_EQ(DecipherLoginPayload(payload, AsText(v.key), chain), std::nullopt) << size;
  }
  EXPECT_EQ(DecipherLoginPayload(v.cipher, "", chain), std::nullopt);
}

TEST(LoginPayloadTest, KeyAndChainingBlock) {
  std::string guid = "0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f";
  auto text = [](const LoginBlock& block) {
    return std::string(reinterpret_cast<const char*>(block.data()), block.size());
  };
  EXPECT_EQ(text(LoginKey(guid)), guid.substr(0, 32));
  EXPECT_EQ(text(LoginKey("abc")), std::string("abc") + std::string(29, '\0'));
  struct Case {
    std::string access_id, password, id, chain;
  } cases[] = {
      {"abc", "secret", "id", "abcabcabcabcabcabcabcabcabcabcab"},
      {"", "secret", "id", "secretsecretsecretsecretsecretse"},
      {"", "", guid, guid.substr(0, 32)},
      {"", "", "id", std::string("id") + std::string(30, '\0')},
      {guid + "xyz", "", "", guid.substr(0, 32)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(LoginChainingBlock(c.access_id, c.password, c.id)), c.chain) << c.access_id;
  }
}

}  // namespace
