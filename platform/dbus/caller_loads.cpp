// The bytes callers make the host hold, and the sizes of the answers methods make.
#include "platform/dbus/caller_loads.h"

#include <algorithm>

namespace platform::bus {

namespace {

constexpr auto kAnswerWindow = std::chrono::seconds(10);

}  // namespace

const CallerLoads::Load* CallerLoads::Find(const std::string& caller) const {
  auto found = loads_.find(caller);
  return found == loads_.end() ? nullptr : &found->second;
}

uint64_t CallerLoads::HeldBy(const std::string& caller) const {
  const Load* load = Find(caller);
  return load == nullptr ? 0 : load->requests + load->unwritten;
}

uint64_t CallerLoads::Share() const { return max_held_bytes_ / std::max<size_t>(1, loads_.size()); }

bool CallerLoads::Refuses(const std::string& caller, uint64_t request_bytes) const {
  if (request_bytes > kSmallBytes && held_ + request_bytes > max_held_bytes_) return true;
  uint64_t holds = HeldBy(caller);
  // A newcomer takes a share of its own.
  uint64_t share = max_held_bytes_ / (loads_.size() + (Find(caller) == nullptr ? 1 : 0));
  return holds > 0 && holds + request_bytes > share;
}

void CallerLoads::Accept(const std::string& caller, uint64_t request_bytes) {
  loads_[caller].requests += request_bytes;
  held_ += request_bytes;
}

bool CallerLoads::MayStart(const std::string& caller, const std::string& method,
                           std::optional<uint64_t> expected) const {
  const Load* load = Find(caller);
  if (load == nullptr) return false;
  if (!expected) return load->running_unknown.count(method) == 0;
  uint64_t queued = unwritten_ + expected_;
  if (*expected > kSmallBytes && queued != 0 && queued + *expected > max_queued_answer_bytes_) return false;
  if (load->requests + load->unwritten + load->expected + *expected <= Share()) return true;
  if (load->running != 0 || load->unwritten != 0) return false;
  return *expected <= kSmallBytes || held_ + expected_ + *expected <= max_held_bytes_;
}

void CallerLoads::Start(const std::string& caller, const std::string& method, std::optional<uint64_t> expected) {
  Load& load = loads_[caller];
  if (expected) {
    load.expected += *expected;
    expected_ += *expected;
  } else {
    ++load.running_unknown[method];
  }
  ++load.running;
}

void CallerLoads::Answer(const std::string& caller, const std::string& method, uint64_t request_bytes,
                         std::optional<uint64_t> expected, uint64_t answer_bytes) {
  auto load = loads_.find(caller);
  if (load == loads_.end()) return;
  --load->second.running;
  if (expected) {
    load->second.expected -= *expected;
    expected_ -= *expected;
  } else {
    auto unknown = load->second.running_unknown.find(method);
    if (unknown != load->second.running_unknown.end() && --unknown->second == 0) {
      load->second.running_unknown.erase(unknown);
    }
  }
  load->second.requests -= request_bytes;
  load->second.unwritten += answer_bytes;
  held_ = held_ - request_bytes + answer_bytes;
  unwritten_ += answer_bytes;
  ForgetIfIdle(load);
}

void CallerLoads::Written(const std::string& caller, uint64_t answer_bytes) {
  auto load = loads_.find(caller);
  if (load == loads_.end()) return;
  load->second.unwritten -= answer_bytes;
  held_ -= answer_bytes;
  unwritten_ -= answer_bytes;
  ForgetIfIdle(load);
}

void CallerLoads::Drop(const std::string& caller, uint64_t request_bytes) {
  auto load = loads_.find(caller);
  if (load == loads_.end()) return;
  load->second.requests -= request_bytes;
  held_ -= request_bytes;
  ForgetIfIdle(load);
}

void CallerLoads::ForgetIfIdle(std::unordered_map<std::string, Load>::iterator load) {
  const Load& l = load->second;
  if (l.requests == 0 && l.unwritten == 0 && l.running == 0) loads_.erase(load);
}

std::optional<uint64_t> AnswerSizes::Expected(const std::string& method) const {
  auto found = methods_.find(method);
  if (found == methods_.end()) return std::nullopt;
  return std::max(found->second.largest, found->second.largest_before);
}

void AnswerSizes::Seen(const std::string& method, uint64_t bytes, Clock::time_point now) {
  auto [window, added] = methods_.try_emplace(method);
  if (added) {
    window->second.start = now;
  } else if (now - window->second.start >= kAnswerWindow) {
    window->second.largest_before = window->second.largest;
    window->second.largest = 0;
    window->second.start = now;
  }
  window->second.largest = std::max(window->second.largest, bytes);
}

}  // namespace platform::bus
