// StorageRootLock: the lock that keeps the changes of stored files below one
// storage root in order, shared by every user whose root it is.
#ifndef FILEHOST_STORAGE_ROOT_LOCK_H_
#define FILEHOST_STORAGE_ROOT_LOCK_H_

#include "platform/confined_root.h"

// The members of a sync group store below their group's one root: a lock of
// each user's own would let two members load, change and save one version
// index at once, and one of the changes would be lost. A root is known by its
// folder (device and inode), whatever path opened it. It comes before the
// master's users lock (see the lock order in host/zav_master.h). Re-entrant.
class StorageRootLock {
 public:
  // Waits for and holds the lock of the folder `root` is open on. A null root
  // holds nothing: there is nothing below it to change.
  explicit StorageRootLock(const platform::ConfinedRoot* root);
  ~StorageRootLock();
  StorageRootLock(const StorageRootLock&) = delete;
  StorageRootLock& operator=(const StorageRootLock&) = delete;

  struct Entry;  // one per root that is held or waited for

 private:
  Entry* entry_ = nullptr;
};

#endif  // FILEHOST_STORAGE_ROOT_LOCK_H_
