// The calls the host takes, the order they start in and their answers' room.
#include "platform/dbus/call_admission.h"

#include <algorithm>
#include <iterator>

namespace platform::bus {

// Keeps the byte accounts that decide whether a call is taken, when it may start and whether its
// answer has room. A call is accepted, reserves room for its answer, swaps that for the real size
// in Made, and is released by Written and Answered. One that finds no room waits in its caller's
// queue, while callers take turns in a list that Pass walks to start them. The lock guards all of
// it, and the totals must move together with the per-caller counts.
uint64_t CallAdmission::held() const {
  MutexLock hold(&lock_);
  return held_;
}

uint64_t CallAdmission::HeldBy(const std::string& caller) const {
  MutexLock hold(&lock_);
  auto found = callers_.find(caller);
  return found == callers_.end() ? 0 : found->second.holds();
}

// Shrinks as callers appear: a limit of 100 gives 25 each to four callers. The max avoids dividing
// by zero when there are none.
uint64_t CallAdmission::ShareLocked() const { return max_held_bytes_ / std::max<size_t>(1, callers_.size()); }

uint64_t CallAdmission::Share() const {
  MutexLock hold(&lock_);
  return ShareLocked();
}

bool CallAdmission::Refuses(const std::string& caller, uint64_t request_bytes) const {
  MutexLock hold(&lock_);
  const uint64_t bytes = request_bytes + kCallBytes;
  // Small requests skip the limits on the total but still count against their caller's share.
  if (request_bytes > kSmallBytes) {
    if (held_ + bytes > max_held_bytes_) return true;
    // Keeps big newcomers from starving the call that waits first. With a limit of 100, 60 held,
    // 10 of it queued, a need of 30 and a new call of 30, the sum is 110 and the call is refused,
    // although 60 + 30 would fit.
    if (first_need_ != 0 && held_ - queued_requests_ + first_need_ + bytes > max_held_bytes_) return true;
  }
  auto found = callers_.find(caller);
  if (found == callers_.end()) return false;
  // The room its first waiting call waits for counts as held: once that call
  // has it, the calls behind it start.
  const Caller& taken = found->second;
  uint64_t awaited = taken.queue.empty() ? 0 : taken.queue.front()->waits_for;
  return taken.holds() + awaited + bytes > ShareLocked();
}

void CallAdmission::Accept(AdmittedCall* call) {
  MutexLock hold(&lock_);
  // Creates the caller's entry if it is new; Queue, Reserve and Made rely on finding it.
  callers_[call->caller].requests += Held(*call);
  held_ += Held(*call);
}

bool CallAdmission::Queue(AdmittedCall* call) {
  MutexLock hold(&lock_);
  auto caller = callers_.find(call->caller);
  Caller& queued = caller->second;
  // Even a call that needs no room must queue behind its caller's waiting ones, or it would
  // overtake them.
  if (call->waits_for == 0 && queued.queue.empty()) return true;
  // A call that stopped for room goes back before the later ones of its caller.
  auto later = std::upper_bound(queued.queue.begin(), queued.queue.end(), call->sequence,
                                [](uint64_t sequence, const AdmittedCall* other) { return sequence < other->sequence; });
  later = queued.queue.insert(later, call);
  if (call->waits_for != 0 && !queued.in_turn) {
    try {
      queued.place = turn_.insert(turn_.end(), caller);
    } catch (...) {
      // Undone before the counts below change, so a failed allocation leaves the accounts as they
      // were.
      queued.queue.erase(later);
      throw;
    }
    queued.in_turn = true;
  }
  queued.queued_requests += Held(*call);
  queued_requests_ += Held(*call);
  return false;
}

AdmittedCall* CallAdmission::NextStartable() {
  MutexLock hold(&lock_);
  // Only an empty list triggers a pass, so calls already granted room are handed out first.
  if (startable_ == nullptr) Pass();
  AdmittedCall* next = startable_;
  if (next != nullptr) {
    startable_ = next->next_startable;
    // The end pointer must return to the head, or the next append would write into a call that has
    // left the list.
    if (startable_ == nullptr) startable_end_ = &startable_;
    next->next_startable = nullptr;
  }
  return next;
}

AdmittedCall* CallAdmission::TakeQueued(const std::string& caller) {
  MutexLock hold(&lock_);
  auto found = caller.empty() ? std::find_if(callers_.begin(), callers_.end(),
                                             [](const auto& other) { return !other.second.queue.empty(); })
                              : callers_.find(caller);
  if (found == callers_.end() || found->second.queue.empty()) return nullptr;
  Caller& queued = found->second;
  AdmittedCall* call = queued.queue.front();
  queued.queue.pop_front();
  // Only the queued share is taken off; the request itself stays held until Answered.
  queued.queued_requests -= Held(*call);
  queued_requests_ -= Held(*call);
  if (queued.queue.empty()) LeaveTurn(&queued);
  first_need_ = 0;  // the next pass finds the call that waits first
  return call;
}

CallAdmission::Lack CallAdmission::Lacks(const Caller& caller, const AdmittedCall& call, uint64_t bytes,
                                         bool queued) const {
  const uint64_t own = queued ? Held(call) : 0;  // queued requests are left out, its own is not
  if (held_ - queued_requests_ + own + bytes > max_held_bytes_) return Lack::kAll;
  // With no answers queued, even one above this bound may pass; otherwise it could never be sent.
  if (queued_answers_ != 0 && queued_answers_ + bytes > max_queued_answer_bytes_) return Lack::kAll;
  if (caller.holds() - caller.queued_requests + own + bytes <= ShareLocked()) return Lack::kNone;
  // A caller whose only answer room belongs to this call may exceed its share, so a large answer
  // is not blocked for good when many callers shrink the share.
  bool alone = caller.reserved == call.reserved && caller.unwritten == 0;
  return alone ? Lack::kNone : Lack::kShare;
}

CallAdmission::Room CallAdmission::Reserve(AdmittedCall* call, uint64_t bytes) {
  MutexLock hold(&lock_);
  Caller& caller = callers_.find(call->caller)->second;
  // Shrinking needs no check: going from 50 to 20 frees 30 at once.
  if (bytes <= call->reserved) {
    ReleaseRoom(&caller, call);
    AddRoom(&caller, call, bytes);
    return Room::kGranted;
  }
  if (bytes > kSmallBytes) {
    // Request and answer together exceed the limit even with nothing else held, so waiting would
    // not help.
    if (Held(*call) + bytes > max_held_bytes_) {
      ReleaseRoom(&caller, call);
      return Room::kNever;
    }
    // A call that waits for room of all callers goes first.
    if (first_need_ != 0 || Lacks(caller, *call, bytes - call->reserved, false) != Lack::kNone) {
      // A waiting call gives up its room so that others can finish; it therefore waits for the
      // full amount, not just the difference.
      ReleaseRoom(&caller, call);
      call->waits_for = bytes;
      return Room::kLater;
    }
  }
  AddRoom(&caller, call, bytes - call->reserved);
  return Room::kGranted;
}

void CallAdmission::AddRoom(Caller* caller, AdmittedCall* call, uint64_t bytes) {
  call->reserved += bytes;
  caller->reserved += bytes;
  held_ += bytes;
  queued_answers_ += bytes;
}

void CallAdmission::ReleaseRoom(Caller* caller, AdmittedCall* call) {
  caller->reserved -= call->reserved;
  held_ -= call->reserved;
  queued_answers_ -= call->reserved;
  call->reserved = 0;
}

void CallAdmission::Made(AdmittedCall* call, uint64_t answer_bytes) {
  MutexLock hold(&lock_);
  Caller& caller = callers_.find(call->caller)->second;
  ReleaseRoom(&caller, call);
  // The answer's real size replaces the reservation and stays charged to the caller until it is
  // written.
  caller.unwritten += answer_bytes;
  held_ += answer_bytes;
  queued_answers_ += answer_bytes;
}

void CallAdmission::Written(const std::string& caller, uint64_t answer_bytes) {
  MutexLock hold(&lock_);
  auto found = callers_.find(caller);
  if (found == callers_.end()) return;
  found->second.unwritten -= answer_bytes;
  held_ -= answer_bytes;
  queued_answers_ -= answer_bytes;
  ForgetIfIdle(found);
}

void CallAdmission::Answered(const AdmittedCall& call) {
  MutexLock hold(&lock_);
  auto found = callers_.find(call.caller);
  if (found == callers_.end()) return;
  found->second.requests -= Held(call);
  held_ -= Held(call);
  ForgetIfIdle(found);
}

void CallAdmission::Pass() {
  first_need_ = 0;
  auto place = turn_.begin();
  // The count is fixed at the start, so a caller moved to the end is not served twice in one pass.
  for (size_t left = turn_.size(); left > 0; --left) {
    Caller& caller = (*place)->second;
    AdmittedCall* first = caller.queue.front();
    Lack lack = Lacks(caller, *first, first->waits_for, true);
    if (lack == Lack::kAll) {
      // Stopping here holds freed room back for this call, since Reserve and Refuses respect the
      // need. A caller short only of its own share is skipped instead.
      first_need_ = Held(*first) + first->waits_for;
      return;
    }
    if (lack == Lack::kShare) {
      ++place;
      continue;
    }
    AddRoom(&caller, first, first->waits_for);
    first->waits_for = 0;
    // Taken before the current element is erased or moved.
    auto next = std::next(place);
    StartQueued(*place);
    if (caller.queue.empty()) {
      LeaveTurn(&caller);
    } else {
      turn_.splice(turn_.end(), turn_, place);  // its next waiting call waits for the others' turns
    }
    place = next;
  }
}

void CallAdmission::StartQueued(Callers::iterator caller) {
  std::deque<AdmittedCall*>& queue = caller->second.queue;
  // The first call has just been granted its room; those behind it that need none follow until one
  // has to wait.
  do {
    AdmittedCall* call = queue.front();
    queue.pop_front();
    caller->second.queued_requests -= Held(*call);
    queued_requests_ -= Held(*call);
    *startable_end_ = call;
    startable_end_ = &call->next_startable;
  } while (!queue.empty() && queue.front()->waits_for == 0);
}

void CallAdmission::LeaveTurn(Caller* caller) {
  // A second erase through the stored iterator would be undefined.
  if (!caller->in_turn) return;
  turn_.erase(caller->place);
  caller->in_turn = false;
}

void CallAdmission::ForgetIfIdle(Callers::iterator caller) {
  // Dropping an idle caller also enlarges the share of the remaining ones.
  if (caller->second.holds() == 0 && caller->second.queue.empty()) callers_.erase(caller);
}

}  // namespace platform::bus
