// The Login request: UTF-16LE XML enciphered whole with Rijndael, 32-byte key
// and 32-byte blocks (not AES), in CBC mode.
#ifndef FILEHOST_LOGIN_PAYLOAD_H_
#define FILEHOST_LOGIN_PAYLOAD_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr size_t kLoginBlockSize = 32;
using LoginBlock = std::array<uint8_t, kLoginBlockSize>;

// The first 32 bytes of the host key (ANSI bytes of the host id); a shorter
// key is zero-filled.
LoginBlock LoginKey(std::string_view host_key);

// The chaining block, from the user's texts as ANSI bytes: the access id when
// it is not empty, else the password, repeated to 32 bytes; when both are
// empty, the id once, zero-filled.
LoginBlock LoginChainingBlock(std::string_view access_id, std::string_view password,
                              std::string_view id);

// The request text as UTF-8, up to its first NUL code unit. Nullopt when the
// host key is empty, the payload is empty or not a multiple of 32 bytes, or
// the text holds a lone surrogate.
std::optional<std::string> DecipherLoginPayload(std::span<const uint8_t> payload,
                                                std::string_view host_key,
                                                const LoginBlock& chaining_block);

#endif  // FILEHOST_LOGIN_PAYLOAD_H_
