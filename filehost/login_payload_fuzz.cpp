// libFuzzer target: Login payloads, as ciphertext and as plaintext enciphered here.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/rijndael_cipher.h"
#include "common/xml_document.h"
#include "filehost/login_payload.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kHostKey = "7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f";

void ReadLogin(const std::string& text) {
  NvXml::CXmlDocument document;
  if (!document.LoadXml(text)) return;
  NvXml::CXmlNodePtr root = document.GetRootElement();
  for (const char* name : {"user", "pass", "aid", "deviceid"}) root->GetChild(name, 0)->GetString();
  root->GetChild("flags", 0)->GetInt(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  LoginBlock chain = LoginChainingBlock("", "secret", "");
  std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] & 1) {
    // As ciphertext, the way it arrives.
    if (auto text = DecipherLoginPayload(input, kHostKey, chain)) ReadLogin(*text);
    return 0;
  }
  // As plaintext: enciphered with zero padding, it must decipher to its text
  // up to the first NUL code unit.
  std::vector<uint8_t> cipher((input.size() / kLoginBlockSize + 1) * kLoginBlockSize, 0);
  std::copy(input.begin(), input.end(), cipher.begin());
  LoginBlock key = LoginKey(kHostKey);
  RijndaelCipher encipher;
  if (!encipher.MakeKey(key.data(), chain.data(), kLoginBlockSize, kLoginBlockSize) ||
      !encipher.Encrypt(cipher.data(), cipher.data(), static_cast<int32_t>(cipher.size()),
                        RijndaelMode::kCbc)) {
    abort();
  }
  std::optional<std::string> text = DecipherLoginPayload(cipher, kHostKey, chain);
  std::u16string units;
  for (size_t i = 0; i + 1 < input.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(input[i] | input[i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  // Odd trailing byte: its code unit is completed by a zero byte.
  if (input.size() % 2 == 1 && units.size() == input.size() / 2 && input.back() != 0) {
    units.push_back(input.back());
  }
  std::optional<std::string> expected = platform::Utf16ToUtf8Strict(units);
  if (text != expected) abort();
  if (text) ReadLogin(*text);
  return 0;
}
