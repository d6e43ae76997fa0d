// Reading the UTF-16LE text of frames.
#include "filehost/frame_text.h"

#include "platform/text.h"

std::optional<std::string> ReadFrameText(std::span<const uint8_t> bytes, size_t scrambled,
                                         std::string_view key) {
  const auto plain = [&](size_t i) -> uint8_t {
    if (i >= scrambled || key.empty()) return bytes[i];
    return bytes[i] ^ static_cast<uint8_t>(key[i % key.size()]);
  };
  std::u16string units;
  // With 5 bytes the loop reads units at 0 and 2 and stops at 4, so an odd last byte is never
  // paired with one past the end.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Low byte first: 0x3C then 0x00 gives 0x003C, "<".
    char16_t unit = static_cast<char16_t>(plain(i) | plain(i + 1) << 8);
    if (unit == 0) return platform::Utf16ToUtf8Strict(units);
    units.push_back(unit);
  }
  return std::nullopt;
}
