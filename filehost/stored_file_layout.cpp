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

bool CreateStoredFileMarker(const std::string& folder) {
  std::string path = folder + kStoredFileMarker;
  platform::File marker;
  if (marker.Open(path, platform::File::Mode::kCreateNew)) return marker.Close();
  return platform::IsRegularFile(path);
}

bool FindVersionId(const std::string& folder, std::string* fid) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(folder, "*.xml", &entries) || entries.empty()) return false;
  const std::string& name = entries.front().name;
  if (name.size() != kVersionIdLength + 4) {
    fid->clear();
    return false;
  }
  *fid = name.substr(0, kVersionIdLength);
  return true;
}

std::vector<platform::DirEntry> ListVersionPieces(const std::string& folder,
                                                  const std::string& fid) {
  std::vector<platform::DirEntry> entries, pieces;
  platform::ListDirectory(folder, "*.dat", &entries);
  std::string prefix = fid + "_";
  for (auto& entry : entries) {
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
  for (const auto& piece : ListVersionPieces(folder, fid)) platform::RemoveFile(folder + piece.name);
  if (with_metadata) platform::RemoveFile(VersionMetadataPath(folder, fid));
}

namespace {

bool MoveFiles(const std::string& source, const std::string& target, const char* pattern) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(source, pattern, &entries);
  for (const auto& entry : entries) {
    if (entry.is_directory) continue;
    if (!platform::RenameNoReplace(source + entry.name, target + entry.name)) return false;
  }
  return true;
}

}  // namespace

bool MergeStoredFileFolder(const std::string& source, const std::string& target) {
  if (!MoveFiles(source, target, "*.dat") || !MoveFiles(source, target, "*.xml")) return false;
  std::vector<std::string> target_fids, source_fids;
  if (!ReadVersionIndex(target, &target_fids) || !ReadVersionIndex(source, &source_fids)) {
    return false;
  }
  bool saved = AppendVersionsToIndex(target, source_fids);
  platform::RemoveFile(source + kStoredFileMarker);
  return saved;
}
