// The UTF-16LE text of frames and of the Login request, cut at its first NUL code unit.
#ifndef FILEHOST_FRAME_TEXT_H_
#define FILEHOST_FRAME_TEXT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The text in `bytes` up to its first NUL code unit (scanned in 2-byte steps)
// as UTF-8. The first `scrambled` bytes are XORed with `key` on the way (key
// byte 0 at the first byte), the rest taken as they stand. Nullopt without a
// NUL code unit or for a lone surrogate.
std::optional<std::string> ReadFrameText(std::span<const uint8_t> bytes, size_t scrambled,
                                         std::string_view key);

#endif  // FILEHOST_FRAME_TEXT_H_
