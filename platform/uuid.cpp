// UUIDs on libuuid.
#include "platform/uuid.h"

#include <uuid/uuid.h>

#include <chrono>
#include <mutex>

namespace platform {

// Makes UUIDs as 16 raw bytes and turns them to and from text, with libuuid supplying the random
// bits and the text format. The time-ordered kind starts from a random UUID and overwrites its
// front with a millisecond and a counter. Those two live in function statics under one mutex, so
// all threads draw from a single sequence.
Uuid NewUuid() {
  Uuid result;
  uuid_generate_random(result.data());
  return result;
}

Uuid NewTimeOrderedUuid() {
  static std::mutex lock;
  static uint64_t last_millis = 0;
  static uint32_t counter = 0;  // 12 bits, carried into the time when full
  Uuid result;
  uuid_generate_random(result.data());
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint64_t millis;
  uint32_t sequence;
  {
    std::lock_guard<std::mutex> hold(lock);
    // A clock that stands still or steps back takes the else branch, so the pair of time and
    // counter only grows. After counter 4095 at millisecond 1000, the next id gets millisecond
    // 1001 and counter 0.
    if (now > last_millis) {
      last_millis = now;
      counter = 0;
    } else if (++counter > 0xfff) {
      ++last_millis;
      counter = 0;
    }
    millis = last_millis;
    sequence = counter;
  }
  // Highest byte first, so comparing bytes compares times.
  for (int i = 0; i < 6; ++i) result[i] = static_cast<uint8_t>(millis >> (40 - 8 * i));
  // The version, 7, sits above the counter's top four bits: 0xabc gives 0x7a, then 0xbc.
  result[6] = static_cast<uint8_t>(0x70 | (sequence >> 8));
  result[7] = static_cast<uint8_t>(sequence);
  result[8] = static_cast<uint8_t>(0x80 | (result[8] & 0x3f));
  return result;
}

std::string UuidToString(const Uuid& uuid) {
  char text[37];
  uuid_unparse_lower(uuid.data(), text);
  return std::string(text, 36);
}

std::optional<Uuid> UuidFromString(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  Uuid result;
  if (uuid_parse(text.c_str(), result.data()) != 0) return std::nullopt;
  return result;
}

}  // namespace platform
