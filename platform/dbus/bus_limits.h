// The largest message a bus carries, and what of it a reply's values may take.
#ifndef PLATFORM_DBUS_BUS_LIMITS_H_
#define PLATFORM_DBUS_BUS_LIMITS_H_

#include <cstdint>

namespace platform::bus {

// A system bus's default (dbus-daemon's max_message_size, dbus-broker's
// fixed limit). A bus daemon disconnects a connection that sends a larger one.
inline constexpr uint64_t kDefaultMaxMessageBytes = uint64_t{32} << 20;
// The range the setting may take: the protocol allows no more than 128 MiB.
inline constexpr uint64_t kLeastMaxMessageBytes = uint64_t{1} << 20;
inline constexpr uint64_t kMostMaxMessageBytes = uint64_t{128} << 20;

// Kept for a reply's header (its serial, destination, signature and the
// sender the daemon adds), which takes a few hundred bytes.
inline constexpr uint64_t kReplyHeaderReserve = 4096;

// What the values of a reply may take in all, each counted with its length
// and alignment (see OutWriter).
constexpr uint64_t ReplyValueBytes(uint64_t max_message_bytes) {
  return max_message_bytes - kReplyHeaderReserve;
}

// The longest byte array a reply carries behind its "written" flag, as
// IFileHost's answers travel.
constexpr uint64_t LargestReplyArray(uint64_t max_message_bytes) {
  return ReplyValueBytes(max_message_bytes) - 16;
}

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_BUS_LIMITS_H_
