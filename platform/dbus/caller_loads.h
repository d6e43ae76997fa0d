// What bus callers make the host hold, and the decisions that keep it
// bounded: which calls are refused at once and which answers may be made now.
#ifndef PLATFORM_DBUS_CALLER_LOADS_H_
#define PLATFORM_DBUS_CALLER_LOADS_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform::bus {

// A caller holds the bytes of its calls accepted and not yet answered, the
// room reserved for answers its running calls are about to make, and its
// answers made and not yet written to the bus. Together these stay within
// `max_held_bytes`, and one caller keeps within its share of them: the bound
// divided among the callers that hold anything. So:
// - a call is refused at once when its caller already holds more than its
//   share, or when it is large and all callers together would hold more than
//   the bound;
// - room for a large answer is reserved only while all callers together stay
//   within the bound, and only within the caller's share, unless the caller
//   has no other answer reserved or unwritten;
// - since the bus writes answers in order, every answer waits behind the
//   large ones before it: room for a large answer is reserved only while the
//   answers reserved and not yet written stay within
//   `max_queued_answer_bytes` (or there are none).
// An answer made without a reservation is counted as it is made.
// Thread-safe: the bus thread counts calls and answers, call threads reserve.
class CallerLoads {
 public:
  // Calls and answers of at most this many bytes are small.
  static constexpr uint64_t kSmallBytes = uint64_t{64} << 10;

  CallerLoads(uint64_t max_held_bytes, uint64_t max_queued_answer_bytes)
      : max_held_bytes_(max_held_bytes), max_queued_answer_bytes_(max_queued_answer_bytes) {}

  bool Refuses(const std::string& caller, uint64_t request_bytes) const;
  void Accept(const std::string& caller, uint64_t request_bytes);
  // Reserves `bytes` more for the caller's answers when they fit now.
  bool Reserve(const std::string& caller, uint64_t bytes);
  // An answer of that size can never be reserved.
  bool NeverFits(uint64_t bytes) const { return bytes > max_held_bytes_; }
  void Release(const std::string& caller, uint64_t reserved);
  // An answer of `answer_bytes` is made in place of the room `reserved` for
  // it, and held until Written.
  void Made(const std::string& caller, uint64_t reserved, uint64_t answer_bytes);
  void Written(const std::string& caller, uint64_t answer_bytes);
  // The call was answered, or ended without an answer: its request is let go.
  void Answered(const std::string& caller, uint64_t request_bytes);

  uint64_t held() const;
  uint64_t HeldBy(const std::string& caller) const;
  // The most one caller may hold now.
  uint64_t Share() const;
  uint64_t max_held_bytes() const { return max_held_bytes_; }

 private:
  struct Load {
    uint64_t requests = 0;   // of accepted calls not yet answered
    uint64_t reserved = 0;   // for answers being made
    uint64_t unwritten = 0;  // of answers not yet written
    uint64_t holds() const { return requests + reserved + unwritten; }
  };
  using Loads = std::unordered_map<std::string, Load>;

  const Load* Find(const std::string& caller) const REQUIRES(lock_);
  uint64_t ShareLocked() const REQUIRES(lock_);
  // Whether room for an answer of `bytes` more fits `load` now.
  bool Fits(const Load& load, uint64_t bytes) const REQUIRES(lock_);
  void ForgetIfIdle(Loads::iterator load) REQUIRES(lock_);

  const uint64_t max_held_bytes_;
  const uint64_t max_queued_answer_bytes_;
  mutable Mutex lock_;
  Loads loads_ GUARDED_BY(lock_);  // callers that hold anything
  uint64_t held_ GUARDED_BY(lock_) = 0;  // of all callers
  uint64_t queued_ GUARDED_BY(lock_) = 0;  // reserved and unwritten answers of all
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_CALLER_LOADS_H_
