// What bus callers make the host hold, and the decisions that keep it
// bounded: which calls are refused at once, which start and which wait.
#ifndef PLATFORM_DBUS_CALLER_LOADS_H_
#define PLATFORM_DBUS_CALLER_LOADS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform::bus {

// A caller holds the bytes of its calls accepted and not yet answered, and
// of its answers made and not yet written to the bus; its running calls are
// expected to make answers of some size more. Together these stay within
// `max_held_bytes`, and one caller keeps within its share of them: the bound
// divided among the callers that hold anything. So:
// - a call is refused at once when its caller already holds more than its
//   share, or when it is large and all callers together would hold more than
//   the bound;
// - an accepted call starts only while its expected answer fits its caller's
//   share. A caller with nothing running and nothing unwritten may always
//   start a call whose answer is small, or one that fits within the bound;
//   a call of a method whose answer size is not known yet starts while no
//   other call of that method of the caller runs.
// And since the bus writes answers in order, every answer waits behind the
// large ones before it: a large answer is made only while the answers made
// or being made and not yet written stay within `max_queued_answer_bytes`
// (or none are).
// Not thread-safe: the bus thread keeps it.
class CallerLoads {
 public:
  // Calls of at most this many bytes, and answers expected to be no larger,
  // are small.
  static constexpr uint64_t kSmallBytes = uint64_t{64} << 10;

  CallerLoads(uint64_t max_held_bytes, uint64_t max_queued_answer_bytes)
      : max_held_bytes_(max_held_bytes), max_queued_answer_bytes_(max_queued_answer_bytes) {}

  bool Refuses(const std::string& caller, uint64_t request_bytes) const;
  void Accept(const std::string& caller, uint64_t request_bytes);
  // `expected`: nullopt while the size of `method`'s answers cannot be told.
  bool MayStart(const std::string& caller, const std::string& method, std::optional<uint64_t> expected) const;
  void Start(const std::string& caller, const std::string& method, std::optional<uint64_t> expected);
  // The call ended: its request is let go and its answer of `answer_bytes`
  // is held until Written.
  void Answer(const std::string& caller, const std::string& method, uint64_t request_bytes,
              std::optional<uint64_t> expected, uint64_t answer_bytes);
  void Written(const std::string& caller, uint64_t answer_bytes);
  // A call that ended without starting (its caller left, the host stops).
  void Drop(const std::string& caller, uint64_t request_bytes);

  uint64_t held() const { return held_; }
  uint64_t HeldBy(const std::string& caller) const;
  // The most one caller may hold now.
  uint64_t Share() const;
  uint64_t max_held_bytes() const { return max_held_bytes_; }

 private:
  struct Load {
    uint64_t requests = 0;  // of accepted calls not yet answered
    uint64_t unwritten = 0;  // of answers not yet written
    uint64_t expected = 0;   // of the answers its running calls make
    uint64_t running = 0;
    // Running calls whose answer size is not known, by method.
    std::unordered_map<std::string, uint64_t> running_unknown;
  };

  const Load* Find(const std::string& caller) const;
  void ForgetIfIdle(std::unordered_map<std::string, Load>::iterator load);

  const uint64_t max_held_bytes_;
  const uint64_t max_queued_answer_bytes_;
  std::unordered_map<std::string, Load> loads_;  // callers that hold or run anything
  uint64_t held_ = 0;                            // requests and unwritten answers of all
  uint64_t unwritten_ = 0;
  uint64_t expected_ = 0;
};

// The size of the answers a method makes: the largest seen over the last
// ten to twenty seconds of answers (the one before stays until a newer one
// comes). Unknown until its first answer.
class AnswerSizes {
 public:
  using Clock = std::chrono::steady_clock;

  std::optional<uint64_t> Expected(const std::string& method) const;
  void Seen(const std::string& method, uint64_t bytes, Clock::time_point now = Clock::now());

 private:
  struct Window {
    Clock::time_point start;
    uint64_t largest = 0;
    uint64_t largest_before = 0;
  };
  std::unordered_map<std::string, Window> methods_;
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_CALLER_LOADS_H_
