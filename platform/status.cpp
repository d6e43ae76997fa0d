// The texts and classifications of a Status.
#include "platform/status.h"

#include <errno.h>
#include <string.h>

namespace platform {

namespace {

const std::string kEmpty;

}  // namespace

bool Status::IsNotFound() const { return code() == ENOENT || code() == ENOTDIR; }
bool Status::IsExists() const { return code() == EEXIST || code() == ENOTEMPTY; }
bool Status::IsNoSpace() const { return code() == ENOSPC || code() == EDQUOT; }
bool Status::IsLink() const { return code() == ELOOP; }
bool Status::IsOutOfMemory() const { return code() == ENOMEM; }

const std::string& Status::operation() const { return failure_ ? failure_->operation : kEmpty; }
const std::string& Status::path() const { return failure_ ? failure_->path : kEmpty; }

std::string Status::ToString() const {
  if (!failure_) return "ok";
  std::string text = failure_->operation;
  if (!failure_->path.empty()) text += " " + failure_->path;
  text += ": ";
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
