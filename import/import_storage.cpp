// The import's writes to a user's storage: every path opened below a handle
// of the user's folder, no link followed.
#include "import/import_storage.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>

#include "common/path_utils.h"
#include "host/work_folder.h"
#include "platform/confined_root.h"
#include "platform/folder_tree.h"

namespace {

// Syncs issued at once share the disk's cache flushes.
constexpr size_t kSyncThreads = 4;

// Holds one open root and hands each path on to it unchanged, so where a path may lead is decided
// by ConfinedRoot. The class adds no lock around root_: Sync calls it from several threads at
// once, so root_ must bear concurrent calls.
class ConfinedImportStorage : public ImportStorage {
 public:
  explicit ConfinedImportStorage(platform::ConfinedRoot root) : root_(std::move(root)) {}

  platform::Result<bool> Exists(const std::string& path) override {
    platform::Result<platform::EntryInfo> entry = root_.Stat(path);
    if (entry.ok()) return true;
    // Only "not found" counts as a free name. Another failure goes back to the caller, who could
    // otherwise take a name that could not be looked up for an unused one.
    if (entry.status().IsNotFound()) return false;
    return entry.status();
  }

  platform::Status CreateFolder(const std::string& path) override {
    return root_.CreateFolder(path);
  }

  platform::Status DeleteTree(const std::string& path) override {
    return root_.DeleteTree(path, true);
  }

  platform::Status WriteNewFile(const std::string& path, std::span<const uint8_t> bytes) override {
    platform::Result<platform::File> file = root_.CreateNew(path);
    if (!file.ok()) return file.status();
    platform::Status written = file->Write(bytes.data(), bytes.size());
    if (!written.ok()) return written;
    // Close's own status is the result, so an error that first shows when the file is closed still
    // fails the write.
    return file->Close();
  }

  platform::Status RenameToNewName(const std::string& from, const std::string& to) override {
    return root_.Rename(from, to);
  }

  // Treats both lists as one index range, files first, and deals it out in strides. A failure
  // stops nothing: the other entries are still synced. Files and folders may be synced in any
  // order relative to each other.
  platform::Status Sync(const std::vector<std::string>& files,
                        const std::vector<std::string>& folders) override {
    std::mutex lock;
    platform::Status first_failure;
    auto sync_one = [&](size_t i) {
      platform::Status status;
      if (i < files.size()) {
        // Made durable, never read: any size.
        platform::Result<platform::File> file = root_.OpenForReading(
            files[i], platform::HardLinks::kAny, std::numeric_limits<uint64_t>::max());
        status = file.ok() ? file->SyncData() : file.status();
      } else {
        status = root_.SyncFolder(folders[i - files.size()]);
      }
      std::lock_guard<std::mutex> hold(lock);
      // Keeps the failure recorded first in time, not the one with the lowest index. The lock
      // covers only this, so the syncs themselves overlap.
      if (first_failure.ok()) first_failure = std::move(status);
    };
    size_t count = files.size() + folders.size();
    size_t threads = std::min(kSyncThreads, count);
    auto sync_share = [&](size_t first) {
      // With 5 files and 2 folders, count is 7 and threads is 4: the shares are 0 and 4, 1 and 5,
      // 2 and 6, and 3. Indexes 5 and 6 are folders[0] and folders[1].
      for (size_t i = first; i < count; i += threads) sync_one(i);
    };
    std::vector<std::thread> helpers;
    for (size_t first = 1; first < threads; ++first) helpers.emplace_back(sync_share, first);
    // The calling thread takes share 0, so at most three helpers start. With both lists empty
    // there is no share and the result is the untouched status.
    if (threads > 0) sync_share(0);
    // The helpers use this call's locals by reference, so all must end before it returns.
    for (auto& helper : helpers) helper.join();
    return first_failure;
  }

  platform::Status SyncFileSystem() override { return root_.SyncFileSystem(); }

 private:
  platform::ConfinedRoot root_;
};

}  // namespace

// An empty folder adds no slash, so the path stays relative: "" and "b" give "b", "a" and "b" give
// "a/b".
std::string ImportPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

platform::Result<std::unique_ptr<ImportStorage>> OpenImportStorage(
    const std::string& storage_folder, const std::string& user_id) {
  // Never below the working directory.
  if (!IsAbsoluteFolderPath(storage_folder)) {
    return platform::Status::FromErrno("open", storage_folder, EINVAL);
  }
  std::string folder = storage_folder.ends_with('/') ? storage_folder : storage_folder + "/";
  platform::Status made = platform::CreateFolders(folder);
  if (!made.ok()) return made;
  platform::Result<platform::ConfinedRoot> storage = platform::ConfinedRoot::Open(folder);
  if (!storage.ok()) return storage.status();
  platform::Status created = storage->CreateFolder(user_id);
  // Only a folder made just now needs its entry in the parent synced. A failed sync lands in
  // `created` and ends the call below, while a folder that already exists is accepted.
  if (created.ok()) created = storage->SyncFolder("");
  if (!created.ok() && !created.IsExists()) return created;
  // A link in place of the user's folder is not followed.
  platform::Result<platform::ConfinedRoot> user_root = storage->OpenFolder(user_id);
  if (!user_root.ok()) return user_root.status();
  // The work folder's name is the host's: a file or link planted there goes.
  if (platform::Status work = CreateWorkFolder(*user_root); !work.ok()) return work;
  // Only the handle of the user's folder lives on; the one of the storage folder ends with this
  // call.
  return std::unique_ptr<ImportStorage>(new ConfinedImportStorage(std::move(*user_root)));
}
