// The locks of the storage roots in use.
#include "filehost/storage_root_lock.h"

#include <map>
#include <mutex>

#include "platform/critical_section.h"

struct StorageRootLock::Entry {
  explicit Entry(platform::FolderIdentity root) : key(root) {}
  const platform::FolderIdentity key;
  platform::CriticalSection lock;
  int users = 0;  // holders and waiters, counted under the registry's mutex
};

namespace {

// An entry lives while a request holds or waits for its lock, so the map
// holds only the roots in use. Its mutex is held for no more than a lookup.
struct Registry {
  std::mutex mutex;
  std::map<platform::FolderIdentity, StorageRootLock::Entry> entries;
};

Registry& Roots() {
  // Never destroyed: a request may still end while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

StorageRootLock::StorageRootLock(const platform::ConfinedRoot* root) {
  if (root == nullptr) return;
  platform::FolderIdentity key = root->identity();
  Registry& roots = Roots();
  {
    std::lock_guard<std::mutex> hold(roots.mutex);
    entry_ = &roots.entries.try_emplace(key, key).first->second;
    ++entry_->users;
  }
  entry_->lock.lock();
}

StorageRootLock::~StorageRootLock() {
  if (entry_ == nullptr) return;
  entry_->lock.unlock();
  Registry& roots = Roots();
  std::lock_guard<std::mutex> hold(roots.mutex);
  if (--entry_->users == 0) roots.entries.erase(roots.entries.find(entry_->key));
}
