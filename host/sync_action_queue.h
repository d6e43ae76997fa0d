// QueueSyncActionForGroup: hands one action to every other member of the
// actor's sync group.
#ifndef HOST_SYNC_ACTION_QUEUE_H_
#define HOST_SYNC_ACTION_QUEUE_H_

#include <functional>
#include <string>

#include "host/sync_action.h"
#include "platform/status.h"

class CSyncActionsDatabase;
class CUser;
class CZAVMaster;

// A step run inside the transaction that queues a group's action.
using QueueTransactionStep = std::function<platform::Status(CSyncActionsDatabase& queues)>;

// Stores a copy of the action in the queue of every other user of the actor's
// master whose SyncGroupId equals the actor's exactly, all in one
// transaction: the number of members that got it (0 for a missing actor or
// action and for an actor without a group or fellow members). A member without a table is
// passed over; any other failure (a row or commit that could not be written,
// a busy or corrupt queue) fails the whole action, so that no member holds it.
// `also`, when given, runs in the same transaction after the rows, for an
// actor without fellow members too: its failure rolls the rows back, and a
// row that fails keeps it from running.
platform::Result<size_t> QueueSyncActionForGroup(CUser* actor, const SyncAction* action,
                                                 const QueueTransactionStep& also = nullptr);

// The same for the users whose SyncGroupId is `group`, all but the user
// `actor_id`, who may have left the group or been deleted since: a change
// made in the group's folder is told to that group, whoever made it.
platform::Result<size_t> QueueSyncActionForGroupId(CZAVMaster* master, const std::string& group,
                                                   const std::string& actor_id,
                                                   const SyncAction* action,
                                                   const QueueTransactionStep& also);

// Whether the queue of another member of the actor's group holds an action
// for this file id. One transaction queues an action for the whole group, so
// none holding it means it was never queued or every member acknowledged it.
bool GroupQueueHoldsFile(CUser* actor, const std::string& file_id);

// The same for an action of the type, file id, source and target name of
// `action`.
bool GroupQueueHoldsAction(CUser* actor, const SyncAction& action);

#endif  // HOST_SYNC_ACTION_QUEUE_H_
