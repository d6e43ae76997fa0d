// ImportBatch: the stored files an import has written and not yet made
// durable, with the notifications that wait for them.
#ifndef IMPORT_IMPORT_BATCH_H_
#define IMPORT_IMPORT_BATCH_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "import/import_storage.h"
#include "interfaces/zav_serve_lib.h"

// A batch becomes durable in two rounds, so that no stored file is seen, nor
// outlives a crash, without its whole pieces and metadata: first each file's
// folder, put together in the storage's work folder, with all it holds, and
// the new folders; then each file's folder moved to its place. Only then are
// the files reported imported.
class ImportBatch {
 public:
  struct Note {
    DataImportNotificationType type = DIT_None;
    std::string text;
    int64_t integer = 0;
  };
  // One file, written whole in its folder in the work folder.
  struct StoredFile {
    std::string device_path;
    std::string folder;   // its place in the storage
    std::string staging;  // where it was written
    std::string fid;
    int64_t pieces = 0;
    uint64_t bytes = 0;
  };

  // Files and bytes a batch holds before it is made durable.
  static constexpr size_t kMaxFiles = 256;
  static constexpr uint64_t kMaxBytes = 64 << 20;

  // A folder this import made: the entries of `parent` changed.
  void AddNewFolder(const std::string& parent) { changed_folders_.insert(parent); }
  // A stored file whose marker, pieces and metadata are written.
  void AddStoredFile(StoredFile file);
  // A notification that keeps its place behind the files added before it.
  void AddNote(DataImportNotificationType type, const std::string& text, int64_t integer);

  // Whether the batch should be made durable before `pending_bytes` more are
  // written.
  bool IsFull(uint64_t pending_bytes) const;

  // Makes the batch durable in `storage`, which holds its files, and hands out
  // its notifications in order, the files reported imported. A file that
  // cannot be made durable is deleted and reported failed, with 3 when its
  // place was taken meanwhile (what took it stays); false when any was. The
  // batch is empty afterwards.
  bool Commit(ImportStorage* storage, std::vector<Note>* notes);

  // The metadata's name in a file's folder.
  static std::string MetadataPath(const std::string& folder, const std::string& fid);

 private:
  // Past these, one flush of the file system costs less than syncing each.
  static constexpr size_t kSyncFileSystemFiles = 8;
  static constexpr uint64_t kSyncFileSystemBytes = 8 << 20;

  enum class Placed { kNo, kMoved, kTaken };
  platform::Status MakeWrittenDurable(ImportStorage* storage, bool whole_file_system);
  platform::Status MoveIntoPlace(ImportStorage* storage, bool whole_file_system,
                                 std::vector<Placed>* placed);

  std::vector<StoredFile> files_;
  std::set<std::string> changed_folders_;
  uint64_t bytes_ = 0;
  // The notifications in order; a stored file's is at files_[index].
  struct Entry {
    Note note;
    size_t file = SIZE_MAX;
  };
  std::vector<Entry> entries_;
};

#endif  // IMPORT_IMPORT_BATCH_H_
