// File and folder-tree helpers on the host file system.
#ifndef COMMON_FILE_UTILS_H_
#define COMMON_FILE_UTILS_H_

#include <cstdint>
#include <string>

bool IsDirectory(const std::string& path);
// Size and last-write time (FileTime, UTC) of an existing regular file.
bool GetFileSizeAndTime(const std::string& path, uint64_t* size, uint64_t* last_write);
// Creates every missing folder of a path ending in "/"; always true.
bool CreateFolderPath(const std::string& path);
// Deletes a folder tree; refuses a protected root and, without recurse, a
// folder that holds subfolders.
bool RemoveFolderTree(const std::string& path, bool recurse);
// Deletes a folder's files (and with recurse its subfolders first), then the
// folder itself, never leaving the tree; see platform::DeleteFolderTree for
// partial failures and links.
bool DeleteFolderContents(const std::string& path, bool recurse);
// Deletes a file or a folder tree: 0 on success, -99 for a protected root,
// else non-zero (2 when the path does not exist).
int ShellDeletePath(const std::string& path, bool permanent);

#endif  // COMMON_FILE_UTILS_H_
