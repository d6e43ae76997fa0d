// Storage steps of uploads on the stored-file layout.
#include "filehost/upload_storage.h"

#include "common/file_utils.h"
#include "filehost/stored_file_layout.h"
#include "filehost/version_index.h"
#include "platform/file_system.h"

namespace {

// "/a/b/" -> "/a/"; the root "/" stays.
std::string ParentFolder(const std::string& folder) {
  size_t slash = folder.find_last_of('/', folder.size() >= 2 ? folder.size() - 2 : 0);
  return slash == std::string::npos ? folder : folder.substr(0, slash + 1);
}

}  // namespace

FileHostStatus StartArchiveStoredFile(const std::string& folder) {
  // A folder that could not be made shows as 300 when the piece is written.
  (void)CreateFolderPath(ParentFolder(folder));
  if (!platform::CreateFolder(folder).ok() && IsDirectory(folder)) return kStatusFileExists;
  (void)CreateStoredFileMarker(folder);
  return kStatusSuccess;
}

void StartSyncStoredFile(const std::string& folder) {
  (void)CreateFolderPath(folder);
  (void)CreateVersionIndex(folder);
}

platform::Status WritePieceFile(const std::string& folder, const std::string& fid, int64_t index,
                                std::span<const uint8_t> piece) {
  platform::Result<platform::File> file =
      platform::File::Open(folder + PieceFileName(fid, static_cast<uint64_t>(index)),
                           platform::File::Mode::kCreateAlways);
  if (!file.ok()) return file.status();
  platform::Status written = file->Write(piece.data(), piece.size());
  platform::Status closed = file->Close();
  return written.ok() ? closed : written;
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

void SyncFoldersUpToRoot(const std::string& folder, const std::string& root) {
  std::string current = folder;
  while (current.size() >= root.size() && current.compare(0, root.size(), root) == 0) {
    std::string parent = ParentFolder(current);
    if (parent == current) break;
    (void)platform::SyncFolder(parent);
    current = parent;
  }
}
