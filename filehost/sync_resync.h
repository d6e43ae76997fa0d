// The full resync: a sync user's own queue refilled from its stored files.
#ifndef FILEHOST_SYNC_RESYNC_H_
#define FILEHOST_SYNC_RESYNC_H_

#include <string>
#include <vector>

#include "host/sync_action.h"
#include "platform/confined_root.h"

class CUser;

// Queues in the user's own table one file-stored action per stored file below
// its storage root. A sync user without a group, like any user without a
// root, walks nothing.
void RebuildSyncDatabase(CUser* user);

// Adds to `actions` the file-stored action of every stored file in the tree
// of `folder` (below `root`, ending in "/", "" for the root itself), depth
// first in name order. A stored file whose index, last version or metadata
// cannot be read is skipped, and so is a name no client could have sent; so
// is a folder that cannot be read, and the host's work folder.
void CollectStoredFiles(const platform::ConfinedRoot& root, const std::string& folder,
                        std::vector<SyncAction>* actions);

#endif  // FILEHOST_SYNC_RESYNC_H_
