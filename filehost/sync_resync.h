// The full resync: a sync user's own queue refilled from its stored files.
#ifndef FILEHOST_SYNC_RESYNC_H_
#define FILEHOST_SYNC_RESYNC_H_

#include <string>
#include <vector>

#include "host/sync_action.h"
#include "platform/confined_root.h"

class CUser;
class CZAVMaster;

// Queues in the user's own table of the master's queues one file-stored action
// per stored file below its storage root, all or none. A sync user without a
// group, like any user without a root, walks nothing.
platform::Status RebuildSyncDatabase(CZAVMaster* master, CUser* user);

// Adds to `actions` the file-stored action of every stored file in the tree
// of `folder` (below `root`, "" for the root itself, else ending in "/"),
// depth first in name order, with a few descriptors whatever the tree's
// depth. A stored file whose index, last version or metadata cannot be read
// is skipped, and so is one whose path no client could have sent (see
// ClientPathBelowRoot with `max_depth`): the walk goes no deeper than that.
// So is a folder that cannot be read, and the host's work folder.
void CollectStoredFiles(const platform::ConfinedRoot& root, const std::string& folder,
                        size_t max_depth, std::vector<SyncAction>* actions);

#endif  // FILEHOST_SYNC_RESYNC_H_
