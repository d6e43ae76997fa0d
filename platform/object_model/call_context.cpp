// The per-thread caller of the running call.
#include "platform/object_model/call_context.h"

namespace platform {

namespace {

const std::string kInProcess;
thread_local const std::string* t_caller = &kInProcess;

}  // namespace

const std::string& CurrentCaller() { return *t_caller; }

CallerScope::CallerScope(const std::string& caller) : outer_(t_caller) { t_caller = &caller; }

CallerScope::~CallerScope() { t_caller = outer_; }

}  // namespace platform
