// Deciphering the Login request.
#include "filehost/login_payload.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "common/rijndael_cipher.h"
#include "filehost/frame_text.h"

LoginBlock LoginKey(std::string_view host_key) {
  LoginBlock key{};
  // The smaller size bounds the copy on both sides: 36 bytes stop at 32, and 3 bytes leave 29
  // zeros.
  std::copy_n(host_key.begin(), std::min(host_key.size(), key.size()), key.begin());
  return key;
}

LoginBlock LoginChainingBlock(std::string_view access_id, std::string_view password,
                              std::string_view id) {
  LoginBlock block{};
  std::string_view source = !access_id.empty() ? access_id : password;
  // Empty texts must return here, as the modulo below would otherwise divide by zero.
  if (source.empty()) {
    std::copy_n(id.begin(), std::min(id.size(), block.size()), block.begin());
    return block;
  }
  // Doubling the text until it is long enough repeats it from its start.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(source[i % source.size()]);
  return block;
}

std::optional<std::string> DecipherLoginPayload(std::span<const uint8_t> payload,
                                                std::string_view host_key,
                                                const LoginBlock& chaining_block) {
  // The upper limit keeps the size intact when it is cast to int32_t for Decrypt.
  if (host_key.empty() || payload.empty() || payload.size() % kLoginBlockSize != 0 ||
      payload.size() > INT32_MAX) {
    return std::nullopt;
  }
  LoginBlock key = LoginKey(host_key);
  RijndaelCipher cipher;
  if (!cipher.MakeKey(key.data(), chaining_block.data(), kLoginBlockSize, kLoginBlockSize)) {
    return std::nullopt;
  }
  // Two zero bytes past the plaintext end the text at the latest.
  std::vector<uint8_t> plain(payload.size() + 2, 0);
  if (!cipher.Decrypt(payload.data(), plain.data(), static_cast<int32_t>(payload.size()),
                      RijndaelMode::kCbc)) {
    return std::nullopt;
  }
  // A scrambled count of 0 makes ReadFrameText take the deciphered bytes as they stand. The
  // payload size is a multiple of 32 and so even, which puts the two added zeros in one code unit
  // of their own, not across two.
  return ReadFrameText(plain, 0, {});
}
