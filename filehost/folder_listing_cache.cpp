// FolderListingCache: the stamp rule, reuse and least-recently-used eviction.
#include "filehost/folder_listing_cache.h"

#include <algorithm>

#include "filehost/stored_file_layout.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;
// File timestamps come from a coarse kernel clock, so a change in the tick of
// the one before can leave mtime and ctime as they were. A read that began
// more than this after the last change is followed by none such: any later
// change falls in a later tick and moves the stamp.
constexpr int64_t kMargin = 50'000'000;
// A stamp in whole seconds comes from a file system that keeps no finer time
// (two seconds on FAT), so the tick is that long.
constexpr int64_t kWholeSecondMargin = 2 * kSecond + kMargin;

bool Settled(const platform::FolderStamp& stamp, int64_t read_start) {
  bool whole_seconds = stamp.mtime_ns % kSecond == 0 || stamp.ctime_ns % kSecond == 0;
  int64_t settled_before = read_start - (whole_seconds ? kWholeSecondMargin : kMargin);
  return stamp.mtime_ns < settled_before && stamp.ctime_ns < settled_before;
}

}  // namespace

FolderListingCache::FolderListingCache(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

FolderListingCache::Names FolderListingCache::Subfolders(const platform::ConfinedRoot& folder) {
  const std::string& key = folder.path();
  if (platform::Result<platform::FolderStamp> stamp = folder.Stamp(); stamp.ok()) {
    if (Names kept = Reuse(key, *stamp)) return kept;
  }
  // The clock is read before the first stamp, so every change after it
  // either shows in that stamp or moves the stamp away from it.
  int64_t read_start = clock_();
  reads_.fetch_add(1, std::memory_order_relaxed);
  platform::Result<platform::StampedSubfolderNames> listing = folder.ListStampedSubfolders();
  if (!listing.ok()) return nullptr;
  auto names = std::make_shared<std::vector<std::string>>(std::move(listing->names));
  if (listing->before == listing->after && Settled(listing->before, read_start)) {
    Keep(key, listing->before, names);
  }
  return names;
}

bool FolderListingCache::IsStoredFile(const platform::ConfinedRoot& folder,
                                      const std::string& name) {
  platform::Result<platform::EntryInfo> entry = folder.Stat(name);
  if (!entry.ok() || !entry->is_directory) return false;
  {
    platform::MutexLock hold(&mutex_);
    auto known = markers_.find(FolderId{entry->stamp.device, entry->stamp.inode});
    if (known != markers_.end() && known->second.stamp == entry->stamp) {
      return known->second.stored_file;
    }
  }
  // As for listings: the clock is read before the stamp the answer is kept
  // under, and only a settled stamp keeps it.
  int64_t read_start = clock_();
  platform::Result<platform::ConfinedRoot> subfolder = folder.OpenFolder(name);
  if (!subfolder.ok()) return false;
  const platform::FolderStamp& stamp = subfolder->opened_stamp();
  bool stored_file = FolderHasIndexFile(*subfolder, "");
  if (Settled(stamp, read_start)) {
    platform::MutexLock hold(&mutex_);
    if (markers_.size() >= limits_.names) markers_.clear();
    markers_[FolderId{stamp.device, stamp.inode}] = Marker{stamp, stored_file};
  }
  return stored_file;
}

FolderListingCache::Names FolderListingCache::Reuse(const std::string& folder,
                                                    const platform::FolderStamp& stamp) {
  platform::MutexLock hold(&mutex_);
  auto entry = Find(folder);
  if (entry == entries_.end()) return nullptr;
  if (entry->stamp == stamp) {
    entry->last_use = ++uses_;
    return entry->names;
  }
  // The folder has changed since; this listing can never serve again.
  Drop(entry);
  return nullptr;
}

void FolderListingCache::Keep(const std::string& folder, const platform::FolderStamp& stamp,
                              const Names& names) {
  if (names->size() > limits_.names) return;
  platform::MutexLock hold(&mutex_);
  // Another reader may have kept this folder meanwhile, under a stamp of its own.
  if (auto same = Find(folder); same != entries_.end()) Drop(same);
  while (!entries_.empty() && (entries_.size() >= limits_.folders ||
                               names_kept_ + names->size() > limits_.names)) {
    Drop(std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.last_use < b.last_use;
    }));
  }
  entries_.push_back(Entry{folder, stamp, names, ++uses_});
  names_kept_ += names->size();
}

std::vector<FolderListingCache::Entry>::iterator FolderListingCache::Find(
    const std::string& folder) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& entry) { return entry.folder == folder; });
}

void FolderListingCache::Drop(std::vector<Entry>::iterator entry) {
  names_kept_ -= entry->names->size();
  entries_.erase(entry);
}
