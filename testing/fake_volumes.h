// FakeVolumes: folders standing in for mounted volumes while a test runs.
#ifndef TESTING_FAKE_VOLUMES_H_
#define TESTING_FAKE_VOLUMES_H_

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/volumes.h"

// Answers the platform::VolumeSource queries from a map of root folder to volume facts instead of
// from real mounts. Mount and Unmount change that map under the lock the queries also take, so a
// test may change volumes while other threads ask. Roots match as exact strings: "/a" does not
// find a volume mounted as "/a/".
class FakeVolumes : public platform::VolumeSource {
 public:
  struct Volume {
    platform::VolumeInformation info;
    uint64_t total = 0;
    uint64_t free = 0;
  };

  // Mounts (or replaces) a volume at `root`, a folder ending in "/".
  void Mount(const std::string& root, const Volume& volume) {
    std::lock_guard<std::mutex> hold(lock_);
    volumes_[root] = volume;
  }
  void Unmount(const std::string& root) {
    std::lock_guard<std::mutex> hold(lock_);
    volumes_.erase(root);
  }
  int space_queries() const { return space_queries_.load(); }

  std::vector<std::string> ListVolumeRoots() override {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> roots;
    for (const auto& [root, volume] : volumes_) roots.push_back(root);
    return roots;
  }
  bool GetVolumeInformation(const std::string& root, platform::VolumeInformation* info) override {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = volumes_.find(root);
    // An unknown root leaves `info` untouched.
    if (found == volumes_.end()) return false;
    *info = found->second.info;
    return true;
  }
  bool GetVolumeSpace(const std::string& root, uint64_t* total, uint64_t* free) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Counted before the lookup, so one hit and one miss give 2.
    ++space_queries_;
    auto found = volumes_.find(root);
    if (found == volumes_.end()) return false;
    *total = found->second.total;
    *free = found->second.free;
    return true;
  }

 private:
  std::mutex lock_;
  std::map<std::string, Volume> volumes_;
  std::atomic<int> space_queries_{0};
  // Members are destroyed in reverse order, so this one goes first, while the map and the lock
  // still exist.
  platform::ScopedVolumeSource in_place_{this};  // last: in place once the rest is made
};

#endif  // TESTING_FAKE_VOLUMES_H_
