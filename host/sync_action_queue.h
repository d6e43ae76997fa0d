// QueueSyncActionForGroup: hands one action to every other member of the
// actor's sync group.
#ifndef HOST_SYNC_ACTION_QUEUE_H_
#define HOST_SYNC_ACTION_QUEUE_H_

#include <string>

#include "host/sync_action.h"

class CUser;

// Stores a copy of the action in the queue of every other user whose
// SyncGroupId equals the actor's exactly, all in one transaction. True when
// such a member was found, whether or not its row was stored; false for a
// missing actor, action or master and for an actor without a group.
bool QueueSyncActionForGroup(CUser* actor, const SyncAction* action);

// Whether the queue of another member of the actor's group holds an action
// for this file id. One transaction queues an action for the whole group, so
// none holding it means it was never queued or every member acknowledged it.
bool GroupQueueHoldsFile(CUser* actor, const std::string& file_id);

#endif  // HOST_SYNC_ACTION_QUEUE_H_
