// The host's work folder below a storage root: stored-file folders are put
// together and taken apart there, out of every client's sight, and moved in
// or out whole.
#ifndef HOST_WORK_FOLDER_H_
#define HOST_WORK_FOLDER_H_

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "host/user_list.h"
#include "platform/confined_root.h"
#include "platform/event.h"
#include "platform/status.h"

// Its name, one entry of the storage root. No client path reaches it (":" is
// refused in every component, and the import skips such names); listings and
// the resync pass it over. It lies on the root's own file system, so a move
// between it and the tree is one rename. What it holds belongs to work under
// way, so a start moves it aside, under the second name, before anyone can
// use the root, and deletes it there once the host serves.
inline constexpr char kWorkFolderName[] = ":work";
inline constexpr char kSetAsideWorkFolderName[] = ":work.old";

// Whether the subfolder `name` of `folder` (a path below a storage root, ""
// for the root itself) is the work folder or the one set aside.
bool IsWorkFolder(std::string_view folder, std::string_view name);

// The path below the root of the entry `name` of the work folder.
std::string WorkFolderPath(std::string_view name);

// Makes the work folder of `root` when it is missing. The host owns the name:
// a file or a link found there is removed (a link as itself, never followed).
platform::Status CreateWorkFolder(const platform::ConfinedRoot& root);

// Deletes the folder `folder` below `root` so that a kill leaves it whole or
// gone: it is moved into the work folder in one rename, the move is made
// durable, then the folder is deleted there. Without `recurse` a folder
// holding subfolders is refused (ENOTEMPTY) untouched. "" with `recurse`
// names the root itself: each of its entries is moved so, then the root goes
// with its work folder. Fails only when the folder (or an entry of the root) stayed in
// place or its move could not be made durable; what the deletion could not
// remove is out of sight and goes at the next start.
platform::Status DeleteFolderOutOfSight(const platform::ConfinedRoot& root,
                                        const std::string& folder, bool recurse);

// A storage root: its storage folder and its leaf, a user's id or a sync group's.
using StorageRootName = std::pair<std::string, std::string>;

// The roots of `users` that may hold a work folder: each user's own, which
// imports write, and a sync user's group root. Only below absolute storage
// folders: a relative one, kept from an older version, names a folder below
// the working directory, which is no user's.
std::set<StorageRootName> WorkFolderRoots(UserList& users);

// For a start, before any request or import can use the root `leaf` of
// `storage_folder`: what a killed run left in its work folder is moved aside
// in one rename, to be deleted by ClearSetAsideWork while requests make and
// use a work folder anew; a file or a link in the work folder's place is
// removed.
void SetWorkFolderAside(const std::string& storage_folder, const std::string& leaf);

// Deletes what starts set aside in that root, whatever the host does there
// meanwhile. Once `stop` (when given) is set it ends before the next entry:
// the rest stays set aside, for the next start.
void ClearSetAsideWork(const std::string& storage_folder, const std::string& leaf,
                       const platform::Event* stop);

#endif  // HOST_WORK_FOLDER_H_
