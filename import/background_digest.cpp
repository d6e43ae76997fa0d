// A digest on a helper thread, handed one span of bytes at a time.
#include "import/background_digest.h"

#include <system_error>

BackgroundDigest::BackgroundDigest() {
  try {
    helper_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Add digests on the caller's thread.
  }
}

BackgroundDigest::~BackgroundDigest() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

void BackgroundDigest::Add(std::span<const uint8_t> bytes) {
  if (!helper_.joinable()) {
    hasher_.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !has_pending_; });
  pending_ = bytes;
  has_pending_ = true;
  hold.unlock();
  changed_.notify_all();
}

void BackgroundDigest::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !has_pending_; });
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
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return has_pending_ || stopping_; });
    if (!has_pending_) return;
    std::span<const uint8_t> bytes = pending_;
    hold.unlock();
    hasher_.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    hold.lock();
    has_pending_ = false;
    changed_.notify_all();
  }
}
