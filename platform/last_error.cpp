// A thread-local record of the last failing platform call.
#include "platform/last_error.h"

#include <string.h>

namespace platform {

namespace {

thread_local LastError t_last_error;

}  // namespace

const LastError& GetLastError() { return t_last_error; }

std::string LastErrorText() {
  if (t_last_error.operation.empty()) return "no error recorded";
  char buffer[128];
  // GNU strerror_r: returns the message, not always in `buffer`.
  const char* reason = strerror_r(t_last_error.code, buffer, sizeof(buffer));
  return t_last_error.operation + " " + t_last_error.path + ": " + reason;
}

void RecordError(const char* operation, const std::string& path, int code) {
  t_last_error.operation = operation;
  t_last_error.path = path;
  t_last_error.code = code;
}

}  // namespace platform
