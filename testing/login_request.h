// The Login payload as a client enciphers it, for tests and benchmarks.
#ifndef TESTING_LOGIN_REQUEST_H_
#define TESTING_LOGIN_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/rijndael_cipher.h"
#include "filehost/escape_xml_text.h"
#include "platform/text.h"

namespace testing_frames {

// The request text as UTF-16LE, zero-padded to whole 32-byte blocks (at least
// one NUL code unit), enciphered with Rijndael-256 in CBC mode: the key is
// the host id, the chaining block the access id while the account is not
// activated, else the password, repeated to 32 bytes. Empty when the cipher
// refuses. The texts are plain; the XML gets them escaped (link zav_filehost).
inline std::vector<uint8_t> LoginPayload(const std::string& host_id, const std::string& name,
                                         const std::string& password, const std::string& access_id,
                                         const std::string& device_id = "dev-1", int flags = 0) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload><version>1</version>"
      "<host>h</host><user>" +
      EscapeXmlText(name) + "</user><pass>" + EscapeXmlText(password) + "</pass><aid>" +
      EscapeXmlText(access_id) + "</aid><deviceid>" + EscapeXmlText(device_id) + "</deviceid><flags>" +
      std::to_string(flags) + "</flags></payload>";
  std::string plain = platform::Utf16ToLeBytes(platform::Utf8ToUtf16(xml));
  plain.resize((plain.size() + 2 + 31) / 32 * 32, '\0');
  // The chaining block takes the text's ANSI bytes.
  std::optional<std::string> chain_source = platform::Utf8ToAnsi(access_id.empty() ? password : access_id);
  if (!chain_source) return {};
  uint8_t key[32] = {};
  uint8_t chain[32] = {};
  for (size_t i = 0; i < 32 && i < host_id.size(); ++i) key[i] = static_cast<uint8_t>(host_id[i]);
  for (size_t i = 0; i < 32 && !chain_source->empty(); ++i) {
    chain[i] = static_cast<uint8_t>((*chain_source)[i % chain_source->size()]);
  }
  RijndaelCipher cipher;
  std::vector<uint8_t> request(plain.size());
  if (!cipher.MakeKey(key, chain, 32, 32) ||
      !cipher.Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), request.data(),
                      static_cast<int32_t>(plain.size()), RijndaelMode::kCbc)) {
    return {};
  }
  return request;
}

}  // namespace testing_frames

#endif  // TESTING_LOGIN_REQUEST_H_
