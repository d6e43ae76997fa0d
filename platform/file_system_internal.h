// What the file-system files share: the enumeration of an open folder, the
// temporaries' name prefix and the removal test seam.
#ifndef PLATFORM_FILE_SYSTEM_INTERNAL_H_
#define PLATFORM_FILE_SYSTEM_INTERNAL_H_

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace platform {

// Names of atomic-replace temporaries begin with this; listings never report them.
inline constexpr std::string_view kReplaceTemporaryPrefix = ".zavtmp-";

// Entries of the open folder `dir_fd` whose names match `pattern`, without "."
// and "..", sorted by name; temporaries only with `with_temporaries`. `dir_fd`
// stays open and its position is not used. False when the folder cannot be read.
bool ReadDirectoryEntries(int dir_fd, std::string_view pattern, bool with_temporaries,
                          std::vector<DirEntry>* entries);

// Names of the subfolders of the open folder `dir_fd` (links excluded),
// sorted like ReadDirectoryEntries. Reads the entry type where the file
// system gives it, so only unknown types cost a stat.
bool ReadSubfolderNames(int dir_fd, std::vector<std::string>* names);

// A fresh temporary name for ReplaceFileAtomically and its kin.
std::string NewTemporaryName();
// Removes the temporaries that writers left in the open folder when they died.
void RemoveStaleTemporariesAt(int dir_fd);

FolderStamp StampOf(const struct stat& st);

// Deletes what the open folder `dir_fd` holds, as DeleteFolderTree does below
// its root; `path` names it in failures.
Status DeleteContentsAt(int dir_fd, const std::string& path, bool recurse);

// True when a living ScopedRemoveFileFailure makes removing `path` fail.
bool RemoveFailureInjected(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_FILE_SYSTEM_INTERNAL_H_
