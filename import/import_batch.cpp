// Making a batch of imported files durable, in the order that keeps each
// stored file out of sight until all it holds is.
#include "import/import_batch.h"

#include "filehost/stored_file_layout.h"
#include "host/work_folder.h"

namespace {

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void ImportBatch::AddStoredFile(StoredFile file) {
  bytes_ += file.bytes;
  entries_.push_back({{DIT_Imported_File, file.device_path, static_cast<int64_t>(file.bytes)},
                      files_.size()});
  files_.push_back(std::move(file));
}

void ImportBatch::AddNote(DataImportNotificationType type, const std::string& text,
                          int64_t integer) {
  entries_.push_back({{type, text, integer}});
}

bool ImportBatch::IsFull(uint64_t pending_bytes) const {
  return !files_.empty() && (files_.size() >= kMaxFiles || bytes_ + pending_bytes >= kMaxBytes);
}

std::string ImportBatch::MetadataPath(const std::string& folder, const std::string& fid) {
  return ImportPath(folder, fid + ".xml");
}

platform::Status ImportBatch::MakeWrittenDurable(ImportStorage* storage, bool whole_file_system) {
  if (whole_file_system) return storage->SyncFileSystem();
  std::vector<std::string> files;
  std::vector<std::string> folders(changed_folders_.begin(), changed_folders_.end());
  for (const StoredFile& file : files_) {
    for (int64_t index = 0; index < file.pieces; ++index) {
      files.push_back(
          ImportPath(file.staging, PieceFileName(file.fid, static_cast<uint64_t>(index))));
    }
    files.push_back(MetadataPath(file.staging, file.fid));
    folders.push_back(file.staging);
  }
  return storage->Sync(files, folders);
}

platform::Status ImportBatch::MoveIntoPlace(ImportStorage* storage, bool whole_file_system,
                                            std::vector<Placed>* placed) {
  std::set<std::string> folders;
  for (size_t i = 0; i < files_.size(); ++i) {
    const StoredFile& file = files_[i];
    // Never over what took the place meanwhile (a client's upload).
    platform::Status moved = storage->RenameToNewName(file.staging, file.folder);
    (*placed)[i] = moved.ok() ? Placed::kMoved : moved.IsExists() ? Placed::kTaken : Placed::kNo;
    if (moved.ok()) folders.insert(ParentFolder(file.folder));
  }
  if (folders.empty()) return platform::Status::Ok();
  if (whole_file_system) return storage->SyncFileSystem();
  folders.insert(kWorkFolderName);  // the entries that left it
  return storage->Sync({}, std::vector<std::string>(folders.begin(), folders.end()));
}

bool ImportBatch::Commit(ImportStorage* storage, std::vector<Note>* notes) {
  std::vector<Placed> placed(files_.size(), Placed::kNo);
  bool all_durable = true;
  if (!files_.empty() || !changed_folders_.empty()) {
    bool whole = files_.size() >= kSyncFileSystemFiles || bytes_ >= kSyncFileSystemBytes;
    all_durable = MakeWrittenDurable(storage, whole).ok();
    if (all_durable && !MoveIntoPlace(storage, whole, &placed).ok()) {
      // What is deleted cannot surface later as a file of unknown state.
      for (size_t i = 0; i < files_.size(); ++i) {
        if (placed[i] != Placed::kMoved) continue;
        // One that stays was made durable whole before the move.
        (void)storage->DeleteTree(files_[i].folder);
        placed[i] = Placed::kNo;
      }
    }
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    if (placed[i] == Placed::kMoved) continue;
    // Out of sight either way; the next import or start clears what stays.
    (void)storage->DeleteTree(files_[i].staging);
    all_durable = false;
  }
  for (Entry& entry : entries_) {
    if (entry.file != SIZE_MAX && placed[entry.file] != Placed::kMoved) {
      entry.note.type = DIT_Import_Failed;
      entry.note.integer = placed[entry.file] == Placed::kTaken ? 3 : 0;
    }
    notes->push_back(std::move(entry.note));
  }
  files_.clear();
  changed_folders_.clear();
  entries_.clear();
  bytes_ = 0;
  return all_durable;
}
