// Making a batch of imported files durable, in the order that keeps each
// metadata file behind its pieces.
#include "import/import_batch.h"

#include "filehost/stored_file_layout.h"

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

std::string ImportBatch::TemporaryMetadataPath(const std::string& folder, const std::string& fid) {
  return ImportPath(folder, fid + ".xml.new");
}

std::string ImportBatch::MetadataPath(const std::string& folder, const std::string& fid) {
  return ImportPath(folder, fid + ".xml");
}

platform::Status ImportBatch::MakePiecesDurable(ImportStorage* storage, bool whole_file_system) {
  if (whole_file_system) return storage->SyncFileSystem();
  std::vector<std::string> files;
  std::vector<std::string> folders(changed_folders_.begin(), changed_folders_.end());
  for (const StoredFile& file : files_) {
    for (int64_t index = 0; index < file.pieces; ++index) {
      files.push_back(ImportPath(file.folder, PieceFileName(file.fid, static_cast<uint64_t>(index))));
    }
    files.push_back(TemporaryMetadataPath(file.folder, file.fid));
    folders.push_back(file.folder);
  }
  return storage->Sync(files, folders);
}

platform::Status ImportBatch::MakeMetadataDurable(ImportStorage* storage, bool whole_file_system,
                                                  std::vector<bool>* moved) {
  std::vector<std::string> folders;
  for (size_t i = 0; i < files_.size(); ++i) {
    const StoredFile& file = files_[i];
    (*moved)[i] = storage->RenameToNewName(TemporaryMetadataPath(file.folder, file.fid),
                                            MetadataPath(file.folder, file.fid))
                      .ok();
    if ((*moved)[i]) folders.push_back(file.folder);
  }
  if (folders.empty()) return platform::Status::Ok();
  return whole_file_system ? storage->SyncFileSystem() : storage->Sync({}, folders);
}

bool ImportBatch::Commit(ImportStorage* storage, std::vector<Note>* notes) {
  std::vector<bool> durable(files_.size(), false);
  bool all_durable = true;
  if (!files_.empty() || !changed_folders_.empty()) {
    bool whole = files_.size() >= kSyncFileSystemFiles || bytes_ >= kSyncFileSystemBytes;
    all_durable = MakePiecesDurable(storage, whole).ok();
    if (all_durable && !MakeMetadataDurable(storage, whole, &durable).ok()) {
      durable.assign(files_.size(), false);
    }
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    if (durable[i]) continue;
    // What is deleted cannot surface later as a file of unknown state.
    (void)storage->DeleteTree(files_[i].folder);
    all_durable = false;
  }
  for (Entry& entry : entries_) {
    if (entry.file != SIZE_MAX && !durable[entry.file]) {
      entry.note.type = DIT_Import_Failed;
      entry.note.integer = 0;
    }
    notes->push_back(std::move(entry.note));
  }
  files_.clear();
  changed_folders_.clear();
  entries_.clear();
  bytes_ = 0;
  return all_durable;
}
