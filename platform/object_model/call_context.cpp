// The per-thread caller of the running call.
#include "platform/object_model/call_context.h"

#include <unistd.h>

namespace platform {

namespace {

const std::string kInProcess;
thread_local const std::string* t_caller = &kInProcess;
thread_local std::optional<uid_t> t_caller_uid;

}  // namespace

const std::string& CurrentCaller() { return *t_caller; }

std::optional<uid_t> CallerUid() { return t_caller_uid; }

std::optional<uid_t> CallerFileOwner() {
  if (geteuid() != 0) return std::nullopt;
  return t_caller_uid;
}

CallerScope::CallerScope(const std::string& caller, std::optional<uid_t> uid)
    : outer_(t_caller), outer_uid_(t_caller_uid) {
  t_caller = &caller;
  t_caller_uid = uid;
}

CallerScope::~CallerScope() {
  t_caller = outer_;
  t_caller_uid = outer_uid_;
}

}  // namespace platform
