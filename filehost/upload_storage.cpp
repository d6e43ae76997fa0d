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
  CreateFolderPath(ParentFolder(folder));
  if (!platform::CreateFolder(folder) && IsDirectory(folder)) return kStatusFileExists;
  // A folder that could not be made shows as 300 when the piece is written.
  CreateStoredFileMarker(folder);
  return kStatusSuccess;
}

void StartSyncStoredFile(const std::string& folder) {
  CreateFolderPath(folder);
  CreateVersionIndex(folder);
}

FileHostStatus WritePieceFile(const std::string& folder, const std::string& fid, int64_t index,
                              std::span<const uint8_t> piece) {
  platform::File file;
  if (!file.Open(folder + PieceFileName(fid, static_cast<uint64_t>(index)),
                 platform::File::Mode::kCreateAlways)) {
    return kStatusFileSystemError;
  }
  bool written = file.Write(piece.data(), piece.size()) == piece.size();
  return file.Close() && written ? kStatusSuccess : kStatusFileSystemError;
}

FileHostStatus CheckScannedPieces(bool found, const PieceScan& scan, const std::string& fid,
                                  int64_t declared_size, int64_t declared_count) {
  if (!found || scan.sync_failed) return kStatusFileSystemError;
  bool as_declared = declared_size >= 0 && declared_count >= 0 &&
                     scan.total_size == static_cast<uint64_t>(declared_size) &&
                     scan.count == static_cast<uint64_t>(declared_count);
  if (!as_declared || scan.fid != fid || scan.bytes_digested != scan.total_size) {
    return kStatusPiecesMismatch;
  }
  return kStatusSuccess;
}

void SyncFoldersUpToRoot(const std::string& folder, const std::string& root) {
  std::string current = folder;
  while (current.size() >= root.size() && current.compare(0, root.size(), root) == 0) {
    std::string parent = ParentFolder(current);
    if (parent == current) break;
    platform::SyncFolder(parent);
    current = parent;
  }
}
