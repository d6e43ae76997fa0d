// Creating and deleting folder trees: the one routine of each that every caller uses.
#ifndef PLATFORM_FOLDER_TREE_H_
#define PLATFORM_FOLDER_TREE_H_

#include <string>

#include "platform/status.h"

namespace platform {

// Creates every missing folder of `path` (owner-only), the deepest last, each
// made durable in its parent before the next; ok when `path` is then a
// folder, else the failure that kept the last one out or a sync that failed.
Status CreateFolders(const std::string& path);

// Deletes the folder `path`: with `recurse` its subfolders first, each the same
// way, and one that fails stops the walk before any file of this folder is
// touched; then its files and links, and when every one of them went, the
// folder itself. A file that cannot be deleted keeps its folder while the
// other files of that folder are gone. The first failure when anything stayed.
//
// The walk never leaves the tree: a link given as `path` is removed as a link,
// links inside are removed, never followed, every step is made relative to
// the open folder with O_NOFOLLOW, so a component swapped during the walk
// cannot redirect it, and a mount point inside is refused (EXDEV). Whatever
// the tree's depth, it holds a few descriptors and keeps only the way down.
// Callers apply the root guard (IsProtectedRoot).
Status DeleteFolderTree(const std::string& path, bool recurse);

}  // namespace platform

#endif  // PLATFORM_FOLDER_TREE_H_
