// Importing one device file as a stored-file folder of the user's storage,
// and making batches of them durable behind the import.
#include <future>
#include <span>
#include <system_error>
#include <vector>

#include "common/guid_string.h"
#include "filehost/stored_file_layout.h"
#include "filehost/version_metadata.h"
#include "import/import_data.h"
#include "platform/file_system.h"
#include "platform/time.h"

namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void CImportData::Note(DataImportNotificationType type, const std::string& text, int64_t integer) {
  Batch->AddNote(type, text, integer);
}

bool CImportData::CommitBatch(bool wait) {
  bool durable = WaitForCommit();
  auto commit = [this, batch = std::move(Batch), storage = Storage.get()] {
    std::vector<ImportBatch::Note> notes;
    bool all_durable = batch->Commit(storage, &notes);
    for (const ImportBatch::Note& note : notes) {
      if (note.type == DIT_Imported_File) ++FileCount;
      QueueNotification(note.type, note.text, note.integer);
    }
    if (!all_durable) Stopped = true;
    return all_durable;
  };
  Batch = std::make_unique<ImportBatch>();
  // The import goes on writing while the disk makes the batch durable.
  try {
    CommitInFlight = std::async(std::launch::async, std::move(commit));
  } catch (const std::system_error&) {
    durable = commit() && durable;
  }
  return (!wait || WaitForCommit()) && durable;
}

bool CImportData::WaitForCommit() { return !CommitInFlight.valid() || CommitInFlight.get(); }

bool CImportData::OpenStorage() {
  if (Storage) return true;
  platform::Result<std::unique_ptr<ImportStorage>> opened =
      OpenImportStorage(StorageFolderOfRun, UserIdOfRun);
  if (!opened.ok()) return false;
  Storage = std::move(opened.value());
  if (storage_wrapper_) Storage = storage_wrapper_(std::move(Storage));
  return true;
}

bool CImportData::EnsureFolder(const std::string& path) {
  if (path.empty() || KnownFolders.contains(path)) return true;
  if (!EnsureFolder(ParentOf(path))) return false;
  platform::Status created = Storage->CreateFolder(path);
  if (created.ok()) {
    Batch->AddNewFolder(ParentOf(path));
  } else if (!created.IsExists()) {
    return false;
  }
  KnownFolders.insert(path);
  return true;
}

CImportData::FileResult CImportData::StartStoredFile(const std::string& target) {
  if (!OpenStorage() || !EnsureFolder(ParentOf(target))) return FileResult::kFailed;
  platform::Status created = Storage->CreateFolder(target);
  if (created.IsExists()) {
    // A run that stopped before the file's metadata was durable left only
    // files of its own: the marker, pieces, a metadata text not yet named.
    platform::Result<std::vector<platform::DirEntry>> entries = Storage->ListFolder(target);
    if (!entries.ok()) return FileResult::kExists;
    for (const platform::DirEntry& entry : *entries) {
      if (entry.is_directory || entry.is_symlink || platform::MatchesPattern(entry.name, "*.xml")) {
        return FileResult::kExists;
      }
    }
    if (!Storage->DeleteTree(target).ok()) return FileResult::kFailed;
    created = Storage->CreateFolder(target);
  }
  if (!created.ok()) return FileResult::kFailed;
  Batch->AddNewFolder(ParentOf(target));
  return FileResult::kImported;
}

CImportData::FileResult CImportData::ImportFile(const std::string& full_path) {
  std::string device_path = DevicePath(full_path);
  std::string target = device_path;
  FileResult started = StartStoredFile(target);
  if (started == FileResult::kExists) {
    // Whatever lies there already stays untouched.
    Note(DIT_Import_Failed, device_path, 3);
    return FileResult::kExists;
  }
  if (started == FileResult::kFailed) {
    Note(DIT_Import_Failed, device_path, 0);
    return FileResult::kFailed;
  }
  std::string fid = CreateGuidString();
  bool imported = false;
  int64_t pieces = 0;
  uint64_t bytes = 0;
  if (Storage->WriteNewFile(ImportPath(target, kStoredFileMarker), {}).ok()) {
    platform::Result<platform::File> file = Device->OpenFile(device_path);
    if (file.ok()) {
      bool copied = CopyPieces(*file, target, fid, &pieces, &bytes);
      // A read file that fails to close has still been read whole.
      (void)Device->CloseFile(*file);
      imported = copied && WriteMetadataText(target, fid, pieces, bytes);
    }
  }
  if (!imported) {
    (void)Storage->DeleteTree(target);
    Note(DIT_Import_Failed, device_path, 0);
    return FileResult::kFailed;
  }
  Batch->AddStoredFile({device_path, target, fid, pieces, bytes});
  if (Batch->IsFull(0)) CommitBatch(false);
  return FileResult::kImported;
}

// One piece per loop turn: each framed block whole, raw data in pieces of
// the output buffer's size. False on cancel or any read, parse or write error.
// The digest is taken of each piece as it goes out whole, rather than by
// reading every piece file back, while the piece is written and the next
// chunk read.
bool CImportData::CopyPieces(platform::File& file, const std::string& target,
                             const std::string& fid, int64_t* pieces, uint64_t* bytes) {
  InputBuffer->length = 0;
  InputBuffer->offset = 0;
  MediaBuffer& output = Pipeline->GetOutputBuffer();
  Digest->Restart();
  for (;;) {
    if (CancelEvent.IsSet()) return false;
    // A large file does not hold back the files written before it.
    if (Batch->IsFull(*bytes) && !CommitBatch(false)) return false;
    if (!Device->ReadBlock(file, *InputBuffer)) return false;
    if (InputBuffer->length == 0) return true;
    Digest->Wait();  // the parse overwrites the output buffer
    if (!Pipeline->ParseMedia(*InputBuffer)) return false;
    std::span<const uint8_t> piece(output.data.get(), output.length);
    Digest->Add(piece);
    std::string name = PieceFileName(fid, static_cast<uint64_t>(*pieces));
    if (!Storage->WriteNewFile(ImportPath(target, name), piece).ok()) return false;
    *bytes += output.length;
    ++*pieces;
    if (piece_written_hook_) piece_written_hook_();
  }
}

// The metadata goes under a temporary name; the batch names it once the
// pieces are durable.
bool CImportData::WriteMetadataText(const std::string& target, const std::string& fid,
                                    int64_t pieces, uint64_t bytes) {
  VersionMetadata metadata;
  metadata.uid = UserIdOfRun;
  metadata.total_pieces = pieces;
  metadata.file_size = static_cast<int64_t>(bytes);
  metadata.creation_date = platform::CurrentFileTime();
  metadata.hash = Digest->HexDigest();
  platform::Result<std::string> text = FormatVersionMetadata(metadata);
  return text.ok() &&
         Storage->WriteNewFile(ImportBatch::TemporaryMetadataPath(target, fid),
                               {reinterpret_cast<const uint8_t*>(text->data()), text->size()})
             .ok();
}
