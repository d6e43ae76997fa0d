// The bytes callers make the host hold.
#include "platform/dbus/caller_loads.h"

#include <algorithm>

namespace platform::bus {

// Keeps byte counts per caller and overall that decide which calls are refused and which answers
// get room. Accept adds a call's bytes and Answered takes them off, while an answer's bytes go
// from Reserve through Made to Written, or back through Release. Each change adjusts the caller's
// Load and the totals under one lock, so held_ stays the sum of the loads. Entries that hold
// nothing are erased, because the share is the bound divided by the number of entries.
const CallerLoads::Load* CallerLoads::Find(const std::string& caller) const {
  auto found = loads_.find(caller);
  return found == loads_.end() ? nullptr : &found->second;
}

uint64_t CallerLoads::held() const {
  MutexLock hold(&lock_);
  return held_;
}

uint64_t CallerLoads::HeldBy(const std::string& caller) const {
  MutexLock hold(&lock_);
  const Load* load = Find(caller);
  return load == nullptr ? 0 : load->holds();
}

uint64_t CallerLoads::ShareLocked() const { return max_held_bytes_ / std::max<size_t>(1, loads_.size()); }

uint64_t CallerLoads::Share() const {
  MutexLock hold(&lock_);
  return ShareLocked();
}

bool CallerLoads::Refuses(const std::string& caller, uint64_t request_bytes) const {
  MutexLock hold(&lock_);
  // Small calls skip the overall bound: with 7 of 8 MiB held, a 2 MiB call is refused here, but a
  // 64 KiB one goes on to the share test.
  if (request_bytes > kSmallBytes && held_ + request_bytes > max_held_bytes_) return true;
  const Load* load = Find(caller);
  if (load == nullptr) return false;
  return load->holds() + request_bytes > ShareLocked();
}

void CallerLoads::Accept(const std::string& caller, uint64_t request_bytes) {
  MutexLock hold(&lock_);
  loads_[caller].requests += request_bytes;
  held_ += request_bytes;
}

bool CallerLoads::Fits(const Load& load, uint64_t bytes) const {
  if (bytes <= kSmallBytes) return true;
  if (held_ + bytes > max_held_bytes_) return false;
  // The queue limit is waived while nothing is queued; otherwise a 5 MiB answer could never get
  // room under a 4 MiB limit.
  if (queued_ != 0 && queued_ + bytes > max_queued_answer_bytes_) return false;
  if (load.holds() + bytes <= ShareLocked()) return true;
  return load.reserved == 0 && load.unwritten == 0;
}

bool CallerLoads::Reserve(const std::string& caller, uint64_t bytes) {
  MutexLock hold(&lock_);
  // The entry is made before the test so that the share already counts this caller; a refusal
  // removes it again if it holds nothing.
  Load* load = &loads_[caller];
  if (!Fits(*load, bytes)) {
    ForgetIfIdle(loads_.find(caller));
    return false;
  }
  load->reserved += bytes;
  held_ += bytes;
  queued_ += bytes;
  return true;
}

void CallerLoads::Release(const std::string& caller, uint64_t reserved) { Made(caller, reserved, 0); }

void CallerLoads::Made(const std::string& caller, uint64_t reserved, uint64_t answer_bytes) {
  MutexLock hold(&lock_);
  auto load = loads_.try_emplace(caller).first;
  load->second.reserved -= reserved;
  load->second.unwritten += answer_bytes;
  held_ = held_ - reserved + answer_bytes;
  queued_ = queued_ - reserved + answer_bytes;
  ForgetIfIdle(load);
}

void CallerLoads::Written(const std::string& caller, uint64_t answer_bytes) {
  MutexLock hold(&lock_);
  auto load = loads_.find(caller);
  if (load == loads_.end()) return;
  load->second.unwritten -= answer_bytes;
  held_ -= answer_bytes;
  queued_ -= answer_bytes;
  ForgetIfIdle(load);
}

void CallerLoads::Answered(const std::string& caller, uint64_t request_bytes) {
  MutexLock hold(&lock_);
  auto load = loads_.find(caller);
  if (load == loads_.end()) return;
  load->second.requests -= request_bytes;
  held_ -= request_bytes;
  ForgetIfIdle(load);
}

void CallerLoads::ForgetIfIdle(Loads::iterator load) {
  if (load != loads_.end() && load->second.holds() == 0) loads_.erase(load);
}

}  // namespace platform::bus
