// The caller of the call a thread is running: what COM's call context told.
#ifndef PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_
#define PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_

#include <sys/types.h>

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

// Names the caller, and its uid when known, for the life of a call's run on
// this thread.
class CallerScope {
 public:
  explicit CallerScope(const std::string& caller, std::optional<uid_t> uid = std::nullopt);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const std::string* outer_;
  std::optional<uid_t> outer_uid_;
};

}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_
