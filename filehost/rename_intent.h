// Sync renames by recorded intent: a sync rename records what it is about to
// move before it moves anything, and removes the record in the transaction
// that queues its group action. A source gone with its target in place is
// the retry of a rename the host carried out only when such a record names
// that very rename; the records a killed run left are settled at start, and
// the next rename request of each user whose rename the start settled is
// answered as that rename's retry when it repeats it.
#ifndef FILEHOST_RENAME_INTENT_H_
#define FILEHOST_RENAME_INTENT_H_

#include <cstdint>
#include <string>

#include "filehost/file_host_request.h"
#include "host/sync_actions_database.h"
#include "platform/confined_root.h"

// Makes a rename of `source` to `target` below `root` durable: the entries of
// the folder the source left, then those of the target's folders up to the
// storage root's parent, which a folder's rename may have made.
platform::Status SyncRename(const platform::ConfinedRoot& root, const std::string& source,
                            const std::string& target);

// The request user's rename of `source` to `target` below `root` (the paths
// the request built: a stored file's ending in "/", a folder's not), queued
// as `type` (SAT_FileRenamed or SAT_FolderRenamed) with the client's names.
RenameIntent RequestRenameIntent(FileHostRequest& request, const platform::ConfinedRoot& root,
                                 int32_t type, const std::string& source,
                                 const std::string& target, const std::string& source_name,
                                 const std::string& target_name);

// Records the intent before the move; false, answered 300, when it cannot be.
bool RecordRenameIntent(FileHostRequest& request, const RenameIntent& intent);
// Whether the intent is recorded; false, answered 300, when that cannot be read.
bool IsRenameRecorded(FileHostRequest& request, const RenameIntent& intent);
// Whether the request repeats the rename the start settled for its user, the
// retry of a client the killed run never answered. What the start kept is
// taken by the user's next rename request, whatever it asks, so it answers
// that request only. False, answered 300, when it cannot be read.
bool RepeatsSettledRename(FileHostRequest& request, const RenameIntent& intent);
// Removes the intent of a rename that moved nothing.
void DropRenameIntent(FileHostRequest& request, const RenameIntent& intent);
// Makes the rename durable, then queues its group action and removes its
// intent in one transaction. The group told is the one whose folder is the
// intent's root, though the user be moved to another meanwhile. Answered 300
// when either fails: the rename stands, and the client's retry finds the
// intent and finishes it.
void FinishRename(FileHostRequest& request, const platform::ConfinedRoot& root,
                  const RenameIntent& intent);

// Run at start, once the users are loaded: each intent a killed run left in
// the master's queues is settled under its root's lock. A rename that shows
// done (the source gone, the target in place) is made durable and announced
// to the group whose folder it was made in, all its members but the user
// that made it, whether that user is still one of them or was deleted, and
// kept as settled for the client's retry; one that does not show, or whose
// group folder is gone, is dropped. An intent that cannot be settled stays,
// for the client's retry or the next start, and is reported.
void SettleRenameIntents(CZAVMaster* master);

#endif  // FILEHOST_RENAME_INTENT_H_
