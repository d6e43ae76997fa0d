// The per-thread caller of the running call and the room for its answer.
#include "platform/object_model/call_context.h"

#include <unistd.h>

namespace platform {

namespace {

// Each thread holds the caller, uid and answer room of the call it runs; a CallerScope sets all
// three and its destructor restores what it found, so nested scopes must end innermost first, on
// the thread that made them.
const std::string kInProcess;
thread_local const std::string* t_caller = &kInProcess;
thread_local std::optional<uid_t> t_caller_uid;
thread_local AnswerRoom* t_answer_room = nullptr;

}  // namespace

const std::string& CurrentCaller() { return *t_caller; }

std::optional<uid_t> CallerUid() { return t_caller_uid; }

std::optional<uid_t> CallerFileOwner() {
  if (geteuid() != 0) return std::nullopt;
  return t_caller_uid;
}

bool ReserveAnswerBytes(uint64_t bytes) { return t_answer_room == nullptr || t_answer_room->Reserve(bytes); }

CallerScope::CallerScope(const std::string& caller, std::optional<uid_t> uid, AnswerRoom* room)
    : outer_(t_caller), outer_uid_(t_caller_uid), outer_room_(t_answer_room) {
  // Only the address is kept, so the string must outlive the scope.
  t_caller = &caller;
  t_caller_uid = uid;
  t_answer_room = room;
}

CallerScope::~CallerScope() {
  t_caller = outer_;
  t_caller_uid = outer_uid_;
  t_answer_room = outer_room_;
}

}  // namespace platform
