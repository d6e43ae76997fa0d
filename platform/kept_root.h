// KeptRoot: a ConfinedRoot held open across tasks, handed out only while its
// path still names the folder it holds.
#ifndef PLATFORM_KEPT_ROOT_H_
#define PLATFORM_KEPT_ROOT_H_

#include <memory>
#include <mutex>
#include <string>

#include "platform/confined_root.h"

namespace platform {

// Safe to share between threads. A task keeps the root it was handed until it
// ends, even when the root is let go or replaced meanwhile.
class KeptRoot {
 public:
  // The root kept under `key` while ConfinedRoot::IsStillAtPath holds for it;
  // null otherwise, and a root that is no longer at its path is let go.
  std::shared_ptr<const ConfinedRoot> Find(const std::string& key);
  // Keeps `root` under `key` in place of the root kept before.
  void Keep(const std::string& key, std::shared_ptr<const ConfinedRoot> root);
  // Lets the kept root go.
  void Release();

 private:
  std::mutex mutex_;
  std::string key_;                         // guarded by mutex_
  std::shared_ptr<const ConfinedRoot> root_;  // guarded by mutex_
};

}  // namespace platform

#endif  // PLATFORM_KEPT_ROOT_H_
