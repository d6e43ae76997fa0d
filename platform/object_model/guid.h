// GUIDs of classes, interfaces and libraries, with their braced text form.
#ifndef PLATFORM_OBJECT_MODEL_GUID_H_
#define PLATFORM_OBJECT_MODEL_GUID_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The 16 bytes in the order their text shows them.
struct Guid {
  std::array<uint8_t, 16> bytes{};
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;
};

namespace guid_internal {

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reached only while evaluating a bad literal, which makes it a compile error.
void BadGuidLiteral();

}  // namespace guid_internal

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case; the braces
// are optional.
constexpr std::optional<Guid> ParseGuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  Guid guid;
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = guid_internal::HexValue(text[i]);
    int low = guid_internal::HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    guid.bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  return guid;
}

// A GUID constant from its text, checked while compiling.
consteval Guid MakeGuid(std::string_view text) {
  std::optional<Guid> guid = ParseGuid(text);
  if (!guid) guid_internal::BadGuidLiteral();
  return *guid;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, the registry's form.
std::string GuidToString(const Guid& guid);

}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_GUID_H_
