// Importing device files as stored-file folders of the user's storage, a few
// at once, and making batches of them durable behind the import.
#include <chrono>
#include <future>
#include <span>
#include <system_error>
#include <vector>

#include "common/guid_string.h"
#include "filehost/stored_file_layout.h"
#include "filehost/version_metadata.h"
#include "host/work_folder.h"
#include "import/import_data.h"
#include "platform/file_system.h"
#include "platform/time.h"

namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void CImportData::Note(const std::string& folder, DataImportNotificationType type,
                       const std::string& text, int64_t integer) {
  Pending.push_back({folder, {type, text, integer}, {}});
  RetireDone();
}

void CImportData::RetireOldest() {
  PendingEntry entry = std::move(Pending.front());
  Pending.pop_front();
  // Behind a failed file only the rest of its own folder is imported.
  if (!FailedFolder.empty() && entry.folder != FailedFolder) Cut = true;
  if (entry.file.valid()) {
    --FilesPending;
    TakeWrittenFile(entry.file.get(), entry.folder);
  } else if (!Cut) {
    Batch->AddNote(entry.note.type, entry.note.text, entry.note.integer);
  }
}

void CImportData::RetireDone() {
  while (!Pending.empty() &&
         (!Pending.front().file.valid() ||
          Pending.front().file.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
    RetireOldest();
  }
}

// Files are taken in device order, so the notifications keep it and a file
// behind the one that cut the run is dropped whether or not it was written.
void CImportData::TakeWrittenFile(WrittenFile written, const std::string& folder) {
  if (Stopped) Cut = true;
  const ImportBatch::StoredFile& file = written.file;
  if (Cut) {
    // Staging that stays is out of every client's sight; the next import or
    // start clears it.
    if (written.result == FileResult::kImported) (void)Storage->DeleteTree(file.staging);
    return;
  }
  switch (written.result) {
    case FileResult::kExists:
      // Whatever lies there already stays untouched.
      Batch->AddNote(DIT_Import_Failed, file.device_path, 3);
      Cut = true;
      break;
    case FileResult::kFailed:
      Batch->AddNote(DIT_Import_Failed, file.device_path, 0);
      FilesFailed = true;
      if (FailedFolder.empty()) FailedFolder = folder;
      if (CancelEvent.IsSet()) Cut = true;
      break;
    case FileResult::kImported:
      Batch->AddStoredFile(written.file);
      if (Batch->IsFull(0)) CommitBatch(false);
      break;
  }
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
  std::unique_ptr<ImportStorage> storage = std::move(opened.value());
  if (storage_wrapper_) storage = storage_wrapper_(std::move(storage));
  platform::Status made = storage->CreateFolder(kWorkFolderName);
  if (!made.ok() && !made.IsExists()) return false;
  Storage = std::move(storage);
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

bool CImportData::ImportFile(const std::string& full_path) {
  std::string device_path = DevicePath(full_path);
  std::string folder = ParentOf(device_path);
  if (!OpenStorage() || !EnsureFolder(folder)) {
    Note(folder, DIT_Import_Failed, device_path, 0);
    return false;
  }
  // Writers run ahead of the batch by a few files at most.
  while (FilesPending >= 2 * writers_ + 2) RetireOldest();
  auto write = std::make_shared<std::packaged_task<WrittenFile(FileWriters::Buffers&)>>(
      [this, device_path, fid = CreateGuidString()](FileWriters::Buffers& buffers) {
        return WriteStoredFile(device_path, fid, buffers);
      });
  Pending.push_back({folder, {}, write->get_future()});
  ++FilesPending;
  Writers->Run([write](FileWriters::Buffers& buffers) { (*write)(buffers); });
  RetireDone();
  return true;
}

// Until the batch moves it into place, nothing of the file is where a
// listing, a download or an upload could meet it.
CImportData::WrittenFile CImportData::WriteStoredFile(const std::string& device_path,
                                                      const std::string& fid,
                                                      FileWriters::Buffers& buffers) {
  WrittenFile written{FileResult::kFailed, {device_path, device_path, WorkFolderPath(fid), fid}};
  const std::string& staging = written.file.staging;
  // A client's upload in progress, a folder, a file of an earlier run.
  platform::Result<bool> taken = Storage->Exists(device_path);
  if (!taken.ok()) return written;
  if (*taken) {
    written.result = FileResult::kExists;
    return written;
  }
  if (!Storage->CreateFolder(staging).ok()) return written;
  bool imported = false;
  if (Storage->WriteNewFile(ImportPath(staging, kStoredFileMarker), {}).ok()) {
    platform::Result<platform::File> file = Device->OpenFile(device_path);
    if (file.ok()) {
      bool copied = CopyPieces(buffers, *file, staging, fid, &written.file.pieces,
                               &written.file.bytes);
      // A read file that fails to close has still been read whole.
      (void)Device->CloseFile(*file);
      imported = copied && WriteMetadata(buffers.digest, staging, fid, written.file.pieces,
                                         written.file.bytes);
    }
  }
  if (imported) {
    written.result = FileResult::kImported;
  } else {
    // Out of sight either way; the next import or start clears what stays.
    (void)Storage->DeleteTree(staging);
  }
  return written;
}

// One piece per loop turn: each framed block whole, raw data in pieces of
// the output buffer's size. False on cancel or any read, parse or write error.
// The digest is taken of each piece as it goes out whole, rather than by
// reading every piece file back, while the piece is written and the next
// chunk read.
bool CImportData::CopyPieces(FileWriters::Buffers& buffers, platform::File& file,
                             const std::string& folder, const std::string& fid, int64_t* pieces,
                             uint64_t* bytes) {
  MediaBuffer& input = buffers.input;
  input.length = 0;
  input.offset = 0;
  MediaBuffer& output = buffers.pipeline.GetOutputBuffer();
  buffers.digest.Restart();
  for (;;) {
    if (CancelEvent.IsSet() || Stopped || Cut) return false;
    if (!Device->ReadBlock(file, input)) return false;
    if (input.length == 0) return true;
    buffers.digest.Wait();  // the parse overwrites the output buffer
    if (!buffers.pipeline.ParseMedia(input)) return false;
    std::span<const uint8_t> piece(output.data.get(), output.length);
    buffers.digest.Add(piece);
    std::string name = PieceFileName(fid, static_cast<uint64_t>(*pieces));
    if (!Storage->WriteNewFile(ImportPath(folder, name), piece).ok()) return false;
    *bytes += output.length;
    ++*pieces;
    if (piece_written_hook_) piece_written_hook_();
  }
}

bool CImportData::WriteMetadata(BackgroundDigest& digest, const std::string& folder,
                                const std::string& fid, int64_t pieces, uint64_t bytes) {
  VersionMetadata metadata;
  metadata.uid = UserIdOfRun;
  metadata.total_pieces = pieces;
  metadata.file_size = static_cast<int64_t>(bytes);
  metadata.creation_date = platform::CurrentFileTime();
  metadata.hash = digest.HexDigest();
  platform::Result<std::string> text = FormatVersionMetadata(metadata);
  return text.ok() &&
         Storage->WriteNewFile(ImportBatch::MetadataPath(folder, fid),
                               {reinterpret_cast<const uint8_t*>(text->data()), text->size()})
             .ok();
}
