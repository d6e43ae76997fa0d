// File and folder-tree helpers on the host file system.
#ifndef COMMON_FILE_UTILS_H_
#define COMMON_FILE_UTILS_H_

#include <string>

#include "platform/status.h"

bool IsDirectory(const std::string& path);
// Creates every missing folder of a folder path (one ending in "/"); a path
// without the final "/" names a file, and nothing is made for it. Ok when
// the folder then exists.
platform::Status CreateFolderPath(const std::string& path);
// Deletes a folder tree (see platform::DeleteFolderTree for partial failures
// and links); refuses a protected root and, without recurse, a folder that
// holds subfolders.
platform::Status RemoveFolderTree(const std::string& path, bool recurse);
// Deletes a file, a link or a folder tree; refuses a protected root.
platform::Status DeletePath(const std::string& path);

#endif  // COMMON_FILE_UTILS_H_
