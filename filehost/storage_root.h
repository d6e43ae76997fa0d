// A user's storage root: the folder its files lie below, opened as a ConfinedRoot.
#ifndef FILEHOST_STORAGE_ROOT_H_
#define FILEHOST_STORAGE_ROOT_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/confined_root.h"
#include "platform/kept_root.h"

// Whether `leaf` of `storage_folder` can name a storage root: the storage
// folder is an absolute path (one kept from before they had to be is not
// taken relative to the working directory) and the leaf is one plain path
// component (a sync user without a sync group has no root of its own).
bool IsStorageRootName(const std::string& storage_folder, std::string_view leaf);

// Opens the folder `leaf` of `storage_folder`: the sync group id of a sync
// user, the user id of any other. The storage folder is the administrator's
// choice and its path is resolved as usual; the leaf must be a folder itself,
// never a link. With `create`, missing folders are made first. EINVAL for
// names that IsStorageRootName refuses.
platform::Result<platform::ConfinedRoot> OpenStorageRoot(const std::string& storage_folder,
                                                         std::string_view leaf, bool create);

// The same root, kept in `kept` from one call to the next: the kept one while
// the folder at those names is still the one it holds, else opened anew as
// OpenStorageRoot does and kept in its place.
platform::Result<std::shared_ptr<const platform::ConfinedRoot>> OpenKeptStorageRoot(
    platform::KeptRoot* kept, const std::string& storage_folder, std::string_view leaf,
    bool create);

#endif  // FILEHOST_STORAGE_ROOT_H_
