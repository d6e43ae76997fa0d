// KeptRoot: the check that a kept root is still where its path says.
#include "platform/kept_root.h"

#include <utility>

namespace platform {

std::shared_ptr<const ConfinedRoot> KeptRoot::Find(const std::string& key) {
  std::shared_ptr<const ConfinedRoot> root;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (key != key_) return nullptr;
    root = root_;
  }
  // Checked outside the lock: it reaches the file system.
  if (root == nullptr || root->IsStillAtPath()) return root;
  std::lock_guard<std::mutex> hold(mutex_);
  // Another task may have kept a fresh root meanwhile.
  if (root_ == root) {
    root_.reset();
    key_.clear();
  }
  return nullptr;
}

void KeptRoot::Keep(const std::string& key, std::shared_ptr<const ConfinedRoot> root) {
  // Made before the lock is taken, so the former root closes after it is let go.
  std::shared_ptr<const ConfinedRoot> former;
  std::lock_guard<std::mutex> hold(mutex_);
  key_ = key;
  former = std::exchange(root_, std::move(root));
}

void KeptRoot::Release() {
  std::shared_ptr<const ConfinedRoot> former;
  std::lock_guard<std::mutex> hold(mutex_);
  key_.clear();
  former = std::move(root_);
}

}  // namespace platform
