// Stored-file folders: marker, version files, metadata pick, deletion and merge.
#include "filehost/stored_file_layout.h"

#include "filehost/version_index.h"
#include "platform/text.h"

std::string PieceFileName(const std::string& fid, uint64_t index) {
  return fid + "_" + std::to_string(index) + ".dat";
}

std::string VersionMetadataPath(const std::string& folder, const std::string& fid) {
  return folder + fid + ".xml";
}

bool FolderHasIndexFile(const std::string& folder) {
  return platform::PathExists(folder + kStoredFileMarker);
}

platform::Status CreateStoredFileMarker(const std::string& folder) {
  std::string path = folder + kStoredFileMarker;
  platform::Result<platform::File> marker =
      platform::File::Open(path, platform::File::Mode::kCreateNew);
  if (marker.ok()) return marker->Close();
  return platform::IsRegularFile(path) ? platform::Status::Ok() : marker.status();
}

bool FindVersionId(const std::string& folder, std::string* fid) {
  platform::Result<std::vector<platform::DirEntry>> entries =
      platform::ListDirectory(folder, "*.xml");
  if (!entries.ok() || entries->empty()) return false;
  const std::string& name = entries->front().name;
  if (name.size() != kVersionIdLength + 4) {
    fid->clear();
    return false;
  }
  *fid = name.substr(0, kVersionIdLength);
  return true;
}

std::vector<platform::DirEntry> ListVersionPieces(const std::string& folder,
                                                  const std::string& fid) {
  std::vector<platform::DirEntry> pieces;
  platform::Result<std::vector<platform::DirEntry>> entries =
      platform::ListDirectory(folder, "*.dat");
  if (!entries.ok()) return pieces;
  std::string prefix = fid + "_";
  for (auto& entry : *entries) {
    if (entry.is_directory || entry.name.size() < prefix.size() + 4 ||
        !platform::EqualsIgnoreAsciiCase(std::string_view(entry.name).substr(0, prefix.size()),
                                         prefix)) {
      continue;
    }
    pieces.push_back(std::move(entry));
  }
  return pieces;
}

void DeleteVersionFiles(const std::string& folder, const std::string& fid, bool with_metadata) {
  if (fid.empty()) return;
  for (const auto& piece : ListVersionPieces(folder, fid)) {
    (void)platform::RemoveFile(folder + piece.name);
  }
  if (with_metadata) (void)platform::RemoveFile(VersionMetadataPath(folder, fid));
}

namespace {

platform::Status UnreadableIndex(const std::string& folder) {
  return platform::Status::Failed("merge", folder, "its version index cannot be loaded");
}

platform::Status MoveFiles(const std::string& source, const std::string& target,
                           const char* pattern) {
  platform::Result<std::vector<platform::DirEntry>> entries =
      platform::ListDirectory(source, pattern);
  if (!entries.ok()) return platform::Status::Ok();  // nothing seen, nothing to move
  for (const auto& entry : *entries) {
    if (entry.is_directory) continue;
    platform::Status moved = platform::RenameNoReplace(source + entry.name, target + entry.name);
    if (!moved.ok()) return moved;
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Status MergeStoredFileFolder(const std::string& source, const std::string& target) {
  platform::Status moved = MoveFiles(source, target, "*.dat");
  if (moved.ok()) moved = MoveFiles(source, target, "*.xml");
  if (!moved.ok()) return moved;
  std::vector<std::string> target_fids, source_fids;
  if (!ReadVersionIndex(target, &target_fids)) return UnreadableIndex(target);
  if (!ReadVersionIndex(source, &source_fids)) return UnreadableIndex(source);
  platform::Status saved = AppendVersionsToIndex(target, source_fids);
  (void)platform::RemoveFile(source + kStoredFileMarker);
  return saved;
}
