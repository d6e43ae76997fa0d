// Storage steps of uploads on the stored-file layout.
#include "filehost/upload_storage.h"

#include "filehost/stored_file_layout.h"
#include "filehost/version_index.h"
#include "platform/file_system.h"

namespace {

// "a/b/" -> "a/", "a/" -> ""; the root "" stays.
std::string ParentFolder(const std::string& folder) {
  if (folder.size() < 2) return std::string();
  size_t slash = folder.find_last_of('/', folder.size() - 2);
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Attempts at replacing a piece while another request writes the same one.
constexpr int kPieceAttempts = 3;

}  // namespace

FileHostStatus StartArchiveStoredFile(const platform::ConfinedRoot& root,
                                      const std::string& folder) {
  // A folder that could not be made shows as 300 when the piece is written.
  (void)root.CreateFolders(ParentFolder(folder));
  if (root.CreateFolder(folder).IsExists() && root.IsFolder(folder)) return kStatusFileExists;
  (void)CreateStoredFileMarker(root, folder);
  return kStatusSuccess;
}

void StartSyncStoredFile(const platform::ConfinedRoot& root, const std::string& folder) {
  // What could not be made shows as 300 when the piece is written.
  (void)root.CreateFolders(folder);
  (void)CreateVersionIndex(root, folder);
}

platform::Status WritePieceFile(const platform::ConfinedRoot& root, const std::string& folder,
                                const std::string& fid, int64_t index,
                                std::span<const uint8_t> piece) {
  std::string path = folder + PieceFileName(fid, static_cast<uint64_t>(index));
  platform::Status created;
  for (int attempt = 0; attempt < kPieceAttempts; ++attempt) {
    platform::Result<platform::File> file = root.CreateNew(path);
    if (file.ok()) {
      platform::Status written = file->Write(piece.data(), piece.size());
      platform::Status closed = file->Close();
      return written.ok() ? closed : written;
    }
    created = file.status();
    if (!created.IsExists()) return created;
    // A former piece goes first: a second name of it must never see these
    // bytes. One that stays fails the next attempt as existing.
    (void)root.RemoveFile(path);
  }
  return created;
}

ScanCheck CheckScannedPieces(bool found, const PieceScan& scan, const std::string& folder,
                             const std::string& fid, int64_t declared_size,
                             int64_t declared_count) {
  if (!found) {
    return {kStatusFileSystemError,
            platform::Status::Failed("finalize", folder, "no piece holding any byte")};
  }
  if (!scan.sync_status.ok()) return {kStatusFileSystemError, scan.sync_status};
  bool as_declared = declared_size >= 0 && declared_count >= 0 &&
                     scan.total_size == static_cast<uint64_t>(declared_size) &&
                     scan.count == static_cast<uint64_t>(declared_count);
  if (!as_declared || scan.fid != fid || scan.bytes_digested != scan.total_size) {
    return {kStatusPiecesMismatch, platform::Status::Ok()};
  }
  return {};
}

platform::Status SyncFoldersUpToRoot(const platform::ConfinedRoot& root,
                                     const std::string& folder) {
  std::string current = folder;
  while (!current.empty()) {
    current = ParentFolder(current);
    if (platform::Status synced = root.SyncFolder(current); !synced.ok()) return synced;
  }
  // The root's own entry lies in the storage folder.
  std::string root_path = root.path();
  root_path.pop_back();
  return platform::SyncFolder(root_path.substr(0, root_path.rfind('/') + 1));
}
