// New UUIDs and their text form.
#ifndef PLATFORM_UUID_H_
#define PLATFORM_UUID_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

using Uuid = std::array<uint8_t, 16>;

// A new random UUID.
Uuid NewUuid();
// A new UUID of version 7: the Unix time in milliseconds first, then a
// counter and random bits, so ids made one after another sort (as bytes or
// as text) in the order they were made within this process.
Uuid NewTimeOrderedUuid();
// 36 lower-case characters in groups of 8-4-4-4-12, no braces.
std::string UuidToString(const Uuid& uuid);
// Parses the 36-character form (either case, no braces).
std::optional<Uuid> UuidFromString(const std::string& text);

}  // namespace platform

#endif  // PLATFORM_UUID_H_
