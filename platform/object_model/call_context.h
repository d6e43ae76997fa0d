// The caller of the call a thread is running: what COM's call context told,
// and the room its answer may take.
#ifndef PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_
#define PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The caller of the call running on this thread (a bus caller's unique name),
// so that objects can tie what they keep for a caller to it; empty text for
// calls made in-process.
const std::string& CurrentCaller();
// The uid the bus gave for the running call's caller; none in-process.
std::optional<uid_t> CallerUid();
// The owner to give a file written for the caller, so the one who asked can
// read it: the caller's uid when this process runs as root; else none, and
// the file stays this process's.
std::optional<uid_t> CallerFileOwner();

// Room for the answer of the running call, granted by whoever runs it.
class AnswerRoom {
 public:
  // See ReserveAnswerBytes.
  virtual bool Reserve(uint64_t bytes) = 0;

 protected:
  ~AnswerRoom() = default;
};

// Counts the answer the running call is about to make, `bytes` in all (a
// second reservation replaces the first), against what its caller may make
// the host hold, before any of it is read or made. False when it may not be
// made now: the handler then returns at once, having changed nothing and
// written no out-value, and whoever runs the call answers it (runs it again
// once the answer fits, or refuses it). Always true in-process.
bool ReserveAnswerBytes(uint64_t bytes);

// Names the caller, and its uid when known, for the life of a call's run on
// this thread; `room`, when given, grants its answer's reservations.
class CallerScope {
 public:
  explicit CallerScope(const std::string& caller, std::optional<uid_t> uid = std::nullopt,
                       AnswerRoom* room = nullptr);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const std::string* outer_;
  std::optional<uid_t> outer_uid_;
  AnswerRoom* outer_room_;
};

}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_
