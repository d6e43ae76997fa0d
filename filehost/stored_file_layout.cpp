// Stored-file folders: marker, version files, metadata pick, deletion and merge.
#include "filehost/stored_file_layout.h"

#include "filehost/version_index.h"

namespace {

platform::Status MoveFiles(const platform::ConfinedRoot& root, const std::string& source,
                           const std::string& target, const char* pattern) {
  for (const auto& entry : ListVersionFiles(root, source, pattern)) {
    platform::Status moved = root.Rename(source + entry.name, target + entry.name);
    if (!moved.ok()) return moved;
  }
  return platform::Status::Ok();
}

}  // namespace

std::vector<platform::DirEntry> ListVersionFiles(const platform::ConfinedRoot& root,
                                                 const std::string& folder,
                                                 const char* pattern) {
  platform::Result<std::vector<platform::DirEntry>> entries = root.List(folder, pattern);
  std::vector<platform::DirEntry> files;
  if (!entries.ok()) return files;
  for (auto& entry : *entries) {
    if (!entry.is_directory && !entry.is_symlink) files.push_back(std::move(entry));
  }
  return files;
}

std::string PieceFileName(const std::string& fid, uint64_t index) {
  return fid + "_" + std::to_string(index) + ".dat";
}

std::string VersionMetadataPath(const std::string& folder, const std::string& fid) {
  return folder + fid + ".xml";
}

bool FolderHasIndexFile(const platform::ConfinedRoot& root, const std::string& folder) {
  return root.IsRegularFile(folder + kStoredFileMarker);
}

platform::Status CreateStoredFileMarker(const platform::ConfinedRoot& root,
                                        const std::string& folder) {
  std::string path = folder + kStoredFileMarker;
  platform::Result<platform::File> marker = root.CreateNew(path);
  if (marker.ok()) return marker->Close();
  return root.IsRegularFile(path) ? platform::Status::Ok() : marker.status();
}

bool FindVersionId(const platform::ConfinedRoot& root, const std::string& folder,
                   std::string* fid) {
  std::vector<platform::DirEntry> entries = ListVersionFiles(root, folder, "*.xml");
  if (entries.empty()) return false;
  const std::string& name = entries.front().name;
  if (name.size() != kVersionIdLength + 4) {
    fid->clear();
    return false;
  }
  *fid = name.substr(0, kVersionIdLength);
  return true;
}

std::vector<platform::DirEntry> ListVersionPieces(const platform::ConfinedRoot& root,
                                                  const std::string& folder,
                                                  const std::string& fid) {
  std::vector<platform::DirEntry> pieces;
  std::string prefix = fid + "_";
  for (auto& entry : ListVersionFiles(root, folder, "*.dat")) {
    // Exactly this version's: a fid in another case names another version.
    if (entry.name.size() >= prefix.size() + 4 && entry.name.starts_with(prefix)) {
      pieces.push_back(std::move(entry));
    }
  }
  return pieces;
}

void DeleteVersionFiles(const platform::ConfinedRoot& root, const std::string& folder,
                        const std::string& fid, bool with_metadata) {
  if (fid.empty()) return;
  // The version is in no index: a file that stays is never served, and the
  // next upload of the path replaces its pieces.
  for (const auto& piece : ListVersionPieces(root, folder, fid)) {
    (void)root.RemoveFile(folder + piece.name);
  }
  if (with_metadata) (void)root.RemoveFile(VersionMetadataPath(folder, fid));
}

platform::Status MergeStoredFileFolder(const platform::ConfinedRoot& root,
                                       const std::string& source, const std::string& target) {
  // Both indexes are read, and the merged one known to fit, before a file
  // moves: versions moved into a target whose index cannot list them would
  // be lost.
  if (platform::Status fits = CheckIndexesMerge(root, source, target); !fits.ok()) return fits;
  platform::Status moved = MoveFiles(root, source, target, "*.dat");
  if (moved.ok()) moved = MoveFiles(root, source, target, "*.xml");
  if (!moved.ok()) return moved;
  platform::Status saved = AppendIndexToIndex(root, source, target);
  // The caller deletes the source's folder next, marker or not.
  (void)root.RemoveFile(source + kStoredFileMarker);
  return saved;
}
