// ImportStorage: a user's storage as the device import writes it, from
// several threads at once. Paths are relative to the user's folder ("" is the
// folder itself, "a/b" below it).
#ifndef IMPORT_IMPORT_STORAGE_H_
#define IMPORT_IMPORT_STORAGE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"

class ImportStorage {
 public:
  virtual ~ImportStorage() = default;

  // Whether anything has the name; a failure when that cannot be told (a
  // link on the way, for one).
  virtual platform::Result<bool> Exists(const std::string& path) = 0;
  // One new owner-only folder; IsExists() when anything has the name.
  virtual platform::Status CreateFolder(const std::string& path) = 0;
  // The folder and everything in it.
  virtual platform::Status DeleteTree(const std::string& path) = 0;
  // A new owner-only file holding `bytes`; never one that exists.
  virtual platform::Status WriteNewFile(const std::string& path, std::span<const uint8_t> bytes) = 0;
  // Moves a file or folder to a name that nothing has (IsExists() when
  // anything has it).
  virtual platform::Status RenameToNewName(const std::string& from, const std::string& to) = 0;
  // Makes the contents of the files and the entries of the folders durable.
  virtual platform::Status Sync(const std::vector<std::string>& files,
                                const std::vector<std::string>& folders) = 0;
  // Makes everything written to the storage's file system durable.
  virtual platform::Status SyncFileSystem() = 0;
};

// The storage in the user's folder, the folder `user_id` (a plain name) of
// the administrator's `storage_folder`; both are made (owner-only, durably)
// when they are missing.
platform::Result<std::unique_ptr<ImportStorage>> OpenImportStorage(
    const std::string& storage_folder, const std::string& user_id);

// "folder/name", or `name` below the root.
std::string ImportPath(const std::string& folder, const std::string& name);

#endif  // IMPORT_IMPORT_STORAGE_H_
