// The reason for this thread's last failing file-system call: the operation,
// the path and errno, kept so a caller that logs can say why it failed.
#ifndef PLATFORM_LAST_ERROR_H_
#define PLATFORM_LAST_ERROR_H_

#include <string>

namespace platform {

struct LastError {
  std::string operation;  // "rename", "unlink", ...; empty when nothing failed yet
  std::string path;
  int code = 0;  // errno
};

// This thread's record; calls that succeed leave it as it was.
const LastError& GetLastError();
// "rename /a/x: File exists", or "no error recorded".
std::string LastErrorText();
// Records a failure of `operation` on `path` with the errno value `code`.
void RecordError(const char* operation, const std::string& path, int code);

}  // namespace platform

#endif  // PLATFORM_LAST_ERROR_H_
