// Which bus calls the host takes, in which order the calls taken start, and
// when the room for an answer is a call's own.
#ifndef PLATFORM_DBUS_CALL_ADMISSION_H_
#define PLATFORM_DBUS_CALL_ADMISSION_H_

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform::bus {

// A call as the admission sees it, from the moment it is taken until it is
// answered. Whoever runs calls embeds one in each; the admission keeps a
// pointer to it while it waits in a queue.
struct AdmittedCall {
  std::string caller;
  uint64_t sequence = 0;       // the order its caller sent it in
  uint64_t request_bytes = 0;  // its texts and arrays
  // Written under the admission's lock; read by whoever runs the call.
  uint64_t reserved = 0;   // room held for its answer
  uint64_t waits_for = 0;  // the room it stopped for: it starts again once that is granted
  AdmittedCall* next_startable = nullptr;  // the admission's
};

// The rule, in full:
//
// What callers hold: every call taken and not yet answered holds its request
// and kCallBytes besides (its message, the reply made for it, its place in
// the queues); a running call may hold room reserved for its answer; an
// answer made holds its bytes until the bus has written it. Together these
// stay within `max_held_bytes`, and one caller within its share: the bound
// divided among the callers that hold anything.
//
// Taking a call: a call is refused at once when its caller would hold more
// than its share with it, the room its first waiting call (below) waits for
// counted, so however many calls a caller sends, those it has waiting are
// bounded too; a call of more than kSmallBytes is also refused when it would
// take all callers past the bound, or leave the call that waits first for
// room of all without it.
//
// Starting: a caller's calls start in the order it sent them: each at once,
// unless a call of its caller before it waits for room, behind which it
// waits.
//
// Room for an answer: an answer of at most kSmallBytes always has room. A
// larger one has it when
// - all callers hold no more than the bound with it, leaving out the
//   requests of queued calls: they cannot run before it, so they never hold
//   it back (the bound may thus be passed by requests the host holds
//   already, those of calls that waited behind others);
// - the answers reserved and not yet written stay within
//   `max_queued_answer_bytes`, or there are none: the bus writes answers in
//   order, so each waits behind the large ones before it;
// - its caller stays within its share, or has no other answer reserved or
//   unwritten.
// A call without room stops and waits at the head of its caller's queue,
// holding nothing but its request. Callers whose first call waits take
// turns, in the order their calls stopped: each pass over them gives room
// to the first call of each that has it, which then goes to the end of the
// turn if it has another waiting. The first caller whose call lacks room of
// all callers (not only of its own share) ends the pass: until that call has
// its room, no running call reserves room for a large answer and no large
// call is taken that would leave it without, so room freed goes to it
// before any later call takes it. An answer that never could have room (it
// and its call's request pass the bound) is refused.
//
// Thread-safe: the call threads reserve and make answers, the thread that
// reads the calls does the rest.
class CallAdmission {
 public:
  // Calls and answers of at most this many bytes are small.
  static constexpr uint64_t kSmallBytes = uint64_t{64} << 10;
  // What holding a call costs beside its request (about 2.2 KB measured),
  // rounded up.
  static constexpr uint64_t kCallBytes = 4096;

  enum class Room {
    kGranted,
    kLater,  // waits_for is set: the call stops and is queued again
    kNever,
  };

  CallAdmission(uint64_t max_held_bytes, uint64_t max_queued_answer_bytes)
      : max_held_bytes_(max_held_bytes), max_queued_answer_bytes_(max_queued_answer_bytes) {}
  CallAdmission(const CallAdmission&) = delete;
  CallAdmission& operator=(const CallAdmission&) = delete;

  bool Refuses(const std::string& caller, uint64_t request_bytes) const;
  // Counts the call until it is Answered. Throws std::bad_alloc, counting
  // nothing, when its caller's record cannot be made.
  void Accept(AdmittedCall* call);
  // A call taken, or one that stopped for room: true when it may start now;
  // else it waits in its caller's queue until NextStartable hands it out.
  // Throws std::bad_alloc, queueing nothing, when the queue cannot grow.
  bool Queue(AdmittedCall* call);
  // The next queued call that may start now (with its room reserved when
  // it waited for some), or null.
  AdmittedCall* NextStartable();
  // Takes the queued calls of `caller` (of all callers when empty) out of
  // the queues, unstarted, one by one; null once there are none.
  AdmittedCall* TakeQueued(const std::string& caller);

  // From the call's thread: room for its answer, `bytes` in all (a second
  // reservation replaces the first).
  Room Reserve(AdmittedCall* call, uint64_t bytes);
  // An answer of `answer_bytes` is made in place of the room reserved for
  // it, and held until Written.
  void Made(AdmittedCall* call, uint64_t answer_bytes);
  void Written(const std::string& caller, uint64_t answer_bytes);
  // The call was answered, or ended without an answer: its request is let go.
  void Answered(const AdmittedCall& call);

  uint64_t held() const;
  uint64_t HeldBy(const std::string& caller) const;
  // The most one caller may hold now.
  uint64_t Share() const;
  uint64_t max_held_bytes() const { return max_held_bytes_; }

 private:
  struct Caller;
  using Callers = std::map<std::string, Caller>;
  using Turn = std::list<Callers::iterator>;
  struct Caller {
    uint64_t requests = 0;         // of calls taken and not yet answered, kCallBytes each included
    uint64_t queued_requests = 0;  // of those, the calls in `queue`
    uint64_t reserved = 0;         // for answers being made
    uint64_t unwritten = 0;        // of answers not yet written
    std::deque<AdmittedCall*> queue;  // in the order sent; the first waits for room
    bool in_turn = false;
    Turn::iterator place;  // in turn_, while in_turn
    uint64_t holds() const { return requests + reserved + unwritten; }
  };
  enum class Lack { kNone, kShare, kAll };

  static uint64_t Held(const AdmittedCall& call) { return call.request_bytes + kCallBytes; }
  uint64_t ShareLocked() const REQUIRES(lock_);
  // What `call` lacks for `bytes` more of room for its answer; `queued`
  // when the call is its caller's first queued one.
  Lack Lacks(const Caller& caller, const AdmittedCall& call, uint64_t bytes, bool queued) const REQUIRES(lock_);
  void AddRoom(Caller* caller, AdmittedCall* call, uint64_t bytes) REQUIRES(lock_);
  void ReleaseRoom(Caller* caller, AdmittedCall* call) REQUIRES(lock_);
  // Gives room to the first waiting calls in turn and moves the calls that
  // may start onto startable_.
  void Pass() REQUIRES(lock_);
  // Moves the caller's first queued call and those behind it that wait for
  // nothing onto startable_.
  void StartQueued(Callers::iterator caller) REQUIRES(lock_);
  void LeaveTurn(Caller* caller) REQUIRES(lock_);
  void ForgetIfIdle(Callers::iterator caller) REQUIRES(lock_);

  const uint64_t max_held_bytes_;
  const uint64_t max_queued_answer_bytes_;
  mutable Mutex lock_;
  Callers callers_ GUARDED_BY(lock_);  // those that hold anything
  Turn turn_ GUARDED_BY(lock_);  // callers whose first queued call waits for room
  uint64_t held_ GUARDED_BY(lock_) = 0;  // of all callers
  uint64_t queued_requests_ GUARDED_BY(lock_) = 0;  // of all callers
  uint64_t queued_answers_ GUARDED_BY(lock_) = 0;   // reserved and unwritten answers of all
  // What the waiting call that ended the last pass adds to what all hold
  // once it has its room (its request and its answer); 0 when none did.
  uint64_t first_need_ GUARDED_BY(lock_) = 0;
  AdmittedCall* startable_ GUARDED_BY(lock_) = nullptr;  // in order
  AdmittedCall** startable_end_ GUARDED_BY(lock_) = &startable_;
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_CALL_ADMISSION_H_
