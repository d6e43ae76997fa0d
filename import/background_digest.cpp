// A digest on a helper thread, handed one span of bytes at a time.
#include "import/background_digest.h"

#include <system_error>

// If the thread cannot start, helper_ stays unjoinable; that is what Add and the destructor test.
BackgroundDigest::BackgroundDigest() {
  try {
    helper_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Add digests on the caller's thread.
  }
}

// Run looks for pending bytes before it heeds stopping_, so a span still pending is digested first
// and must stay valid until the join returns.
BackgroundDigest::~BackgroundDigest() {
  if (!helper_.joinable()) return;
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
  }
  changed_.SignalAll();
  helper_.join();
}

void BackgroundDigest::Add(std::span<const uint8_t> bytes) {
  if (!helper_.joinable()) {
    hasher_.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return;
  }
  {
    // There is a single slot: a second Add blocks until the first span is digested, which keeps
    // the pieces in message order.
    platform::MutexLock hold(&lock_);
    while (has_pending_) changed_.Wait();
    pending_ = bytes;
    has_pending_ = true;
  }
  changed_.SignalAll();
}

void BackgroundDigest::Wait() {
  platform::MutexLock hold(&lock_);
  while (has_pending_) changed_.Wait();
}

void BackgroundDigest::Restart() {
  Wait();
  hasher_.Reset();
}

std::string BackgroundDigest::HexDigest() {
  Wait();
  char hex[Sha1Hasher::kHexDigestSize];
  hasher_.Final();
  hasher_.GetHexDigest(hex);
  return hex;
}

void BackgroundDigest::Run() {
  platform::MutexLock hold(&lock_);
  for (;;) {
    while (!has_pending_ && !stopping_) changed_.Wait();
    if (!has_pending_) return;
    std::span<const uint8_t> bytes = pending_;
    // Hashing runs unlocked; has_pending_ stays true meanwhile, and that keeps callers off
    // hasher_.
    hold.Unlock();
    hasher_.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    hold.Lock();
    has_pending_ = false;
    changed_.SignalAll();
  }
}
