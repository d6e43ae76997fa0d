// The texts and classifications of a Status.
#include "platform/status.h"

#include <errno.h>
#include <string.h>

namespace platform {

namespace {

// operation() and path() return references, so a success needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

Status::Kind Status::KindOfErrno(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return Kind::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return Kind::kExists;
    case ENOSPC:
    case EDQUOT:
      return Kind::kNoSpace;
    case ENOMEM:
      return Kind::kOutOfMemory;
    case ELOOP:
      return Kind::kLink;
    case EROFS:
      return Kind::kReadOnly;
    default:
      // EACCES and EIO land here, for example. kBusy, kCorruption and kFailed are never derived
      // from an errno; the maker passes them.
      return Kind::kIOError;
  }
}

const std::string& Status::operation() const { return failure_ ? failure_->operation : kEmpty; }
const std::string& Status::path() const { return failure_ ? failure_->path : kEmpty; }

std::string Status::ToString() const {
  if (!failure_) return "ok";
  std::string text = failure_->operation;
  if (!failure_->path.empty()) text += " " + failure_->path;
  text += ": ";
  // A non-zero errno wins over the detail: a Status that carries both shows only the errno's
  // message.
  if (failure_->code != 0) {
    char buffer[128];
    // GNU strerror_r returns the message, not always in `buffer`.
    text += strerror_r(failure_->code, buffer, sizeof(buffer));
  } else {
    text += failure_->detail.empty() ? "failed" : failure_->detail;
  }
  return text;
}

}  // namespace platform
