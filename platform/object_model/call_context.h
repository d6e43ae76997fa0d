// The caller of the call a thread is running: what COM's call context told.
#ifndef PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_
#define PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_

#include <string>

namespace platform {

// The caller of the call running on this thread (a bus caller's unique name),
// so that objects can tie what they keep for a caller to it; empty text for
// calls made in-process.
const std::string& CurrentCaller();

// Names the caller for the life of a call's run on this thread.
class CallerScope {
 public:
  explicit CallerScope(const std::string& caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const std::string* outer_;
};

}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_CALL_CONTEXT_H_
