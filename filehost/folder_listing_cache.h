// FolderListingCache: sorted subfolder listings kept so the pages of one
// folder do not each read and sort it again, and which subfolders are stored files.
#ifndef FILEHOST_FOLDER_LISTING_CACHE_H_
#define FILEHOST_FOLDER_LISTING_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/confined_root.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/time.h"

// A kept listing is handed out only while the folder's stamp is the one it
// was read under, and only when that stamp was already old when the read
// began (see Settled), so a change the stamp cannot show is never missed.
// Uploads, deletes, renames and imports all change folders through the file
// system, which moves the stamp: nothing has to tell the cache of them.
class FolderListingCache {
 public:
  using Names = std::shared_ptr<const std::vector<std::string>>;

  struct Limits {
    size_t folders = 16;  // beyond it, the least recently used goes
    size_t names = 200'000;  // across all kept listings; a larger one is not kept
  };

  // The real-time clock in UnixNanoseconds, the scale folder stamps are on.
  using Clock = std::function<int64_t()>;

  explicit FolderListingCache(Limits limits, Clock clock = platform::RealTimeNanoseconds);
  FolderListingCache() : FolderListingCache(Limits{}) {}

  // The names of the subfolders of the open `folder` in
  // ConfinedRoot::ListSubfolders order, kept under its path; null when the
  // folder cannot be read. Safe from any thread.
  Names Subfolders(const platform::ConfinedRoot& folder);

  // Whether the subfolder `name` of the open `folder` is a stored file: holds
  // the marker as a regular file. Known per subfolder (device and inode)
  // under a settled stamp, so one seen unchanged since costs one stat of it.
  bool IsStoredFile(const platform::ConfinedRoot& folder, const std::string& name);

  // How often a folder was read rather than reused.
  uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    std::string folder;
    platform::FolderStamp stamp;
    Names names;
    uint64_t last_use = 0;
  };
  struct Marker {
    platform::FolderStamp stamp;
    bool stored_file = false;
  };
  struct FolderId {
    uint64_t device, inode;
    bool operator==(const FolderId&) const = default;
  };
  struct FolderIdHash {
    size_t operator()(const FolderId& id) const { return id.inode * 31 + id.device; }
  };

  Names Reuse(const std::string& folder, const platform::FolderStamp& stamp);
  void Keep(const std::string& folder, const platform::FolderStamp& stamp, const Names& names);
  std::vector<Entry>::iterator Find(const std::string& folder) REQUIRES(mutex_);
  void Drop(std::vector<Entry>::iterator entry) REQUIRES(mutex_);

  const Limits limits_;
  const Clock clock_;
  std::atomic<uint64_t> reads_{0};
  platform::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);  // few enough to search in turn
  size_t names_kept_ GUARDED_BY(mutex_) = 0;
  uint64_t uses_ GUARDED_BY(mutex_) = 0;
  // At most limits_.names, then started again.
  std::unordered_map<FolderId, Marker, FolderIdHash> markers_ GUARDED_BY(mutex_);
};

#endif  // FILEHOST_FOLDER_LISTING_CACHE_H_
