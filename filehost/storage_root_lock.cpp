// The locks of the storage roots in use.
#include "filehost/storage_root_lock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "platform/critical_section.h"

namespace {

// Device and inode of the root's folder; its path only when the folder
// cannot be asked.
using RootKey = std::tuple<uint64_t, uint64_t, std::string>;

RootKey KeyOf(const platform::ConfinedRoot& root) {
  platform::Result<platform::FolderStamp> stamp = root.Stamp();
  if (!stamp.ok()) return {0, 0, root.path()};
  return {stamp->device, stamp->inode, std::string()};
}

}  // namespace

struct StorageRootLock::Entry {
  explicit Entry(RootKey root_key) : key(std::move(root_key)) {}
  const RootKey key;
  platform::CriticalSection lock;
  int users = 0;  // holders and waiters, counted under the registry's mutex
};

namespace {

// An entry lives while a request holds or waits for its lock, so the map
// holds only the roots in use. Its mutex is held for no more than a lookup.
struct Registry {
  std::mutex mutex;
  std::map<RootKey, StorageRootLock::Entry> entries;
};

Registry& Roots() {
  // Never destroyed: a request may still end while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

StorageRootLock::StorageRootLock(const platform::ConfinedRoot* root) {
  if (root == nullptr) return;
  RootKey key = KeyOf(*root);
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
