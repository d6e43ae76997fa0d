// The fan-out of a sync action to the other members of a group.
#include "host/sync_action_queue.h"

#include <functional>
#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "host/user.h"
#include "host/zav_master.h"

namespace {

// A user whose group is told of its change, and the group.
struct Actor {
  const CUser* user;  // null for one that may no longer be listed
  std::string id;
  std::string group;
};

Actor ActorOf(CUser* user) {
  CAutoCsLock fields(&user->Lock);
  return {user, user->Id, user->SyncGroupId};
}

// The ids of every user but the actor whose SyncGroupId equals the actor's
// group exactly, each copied under the member's field lock.
std::vector<std::string> OtherMembers(CZAVMaster* master, const Actor& actor)
    REQUIRES(master->UsersLock) {
  std::vector<std::string> members;
  master->Users.ForEach(UserList::Order::kOldestFirst, [&](CUser* user) {
    if (user == actor.user) return;
    CAutoCsLock fields(&user->Lock);
    if (user->SyncGroupId == actor.group && user->Id != actor.id) members.push_back(user->Id);
  });
  return members;
}

// Whether `holds` is true for the queue of any other member of the actor's
// group.
bool AnyOtherMemberQueue(
    CUser* actor,
    const std::function<bool(CSyncActionsDatabase& queues, const std::string& member)>& holds) {
  if (actor == nullptr) return false;
  CZAVMaster* master = actor->master();
  Actor named = ActorOf(actor);
  if (named.group.empty()) return false;

  CAutoCsLock hold(&master->UsersLock);
  for (const std::string& member : OtherMembers(master, named)) {
    if (holds(master->SyncActionsDatabase, member)) return true;
  }
  return false;
}

// The fan-out of QueueSyncActionForGroup, to the other members of the actor's
// group.
platform::Result<size_t> QueueForOtherMembers(CZAVMaster* master, const Actor& actor,
                                              const SyncAction* action,
                                              const QueueTransactionStep& also) {
  if (action == nullptr || (actor.group.empty() && !also)) return size_t{0};

  CAutoCsLock hold(&master->UsersLock);
  // No field lock is held while the rows are inserted.
  std::vector<std::string> members;
  if (!actor.group.empty()) members = OtherMembers(master, actor);
  // One commit for the whole group. A member without a table does not keep
  // the others from their rows; any other failure (a full, busy or corrupt
  // database) rolls back every member's row.
  size_t queued = 0;
  platform::Status stored = master->SyncActionsDatabase.RunInTransaction([&] {
    for (const std::string& member : members) {
      platform::Status added = master->SyncActionsDatabase.AddAction(member, *action);
      if (added.ok()) {
        ++queued;
      } else if (!added.IsNotFound()) {
        return added;
      }
    }
    return also ? also(master->SyncActionsDatabase) : platform::Status::Ok();
  });
  if (!stored.ok()) return stored;
  return queued;
}

}  // namespace

platform::Result<size_t> QueueSyncActionForGroup(CUser* actor, const SyncAction* action,
                                                 const QueueTransactionStep& also) {
  if (actor == nullptr) return size_t{0};
  return QueueForOtherMembers(actor->master(), ActorOf(actor), action, also);
}

platform::Result<size_t> QueueSyncActionForGroupId(CZAVMaster* master, const std::string& group,
                                                   const std::string& actor_id,
                                                   const SyncAction* action,
                                                   const QueueTransactionStep& also) {
  return QueueForOtherMembers(master, {nullptr, actor_id, group}, action, also);
}

bool GroupQueueHoldsFile(CUser* actor, const std::string& file_id) {
  return AnyOtherMemberQueue(actor, [&](CSyncActionsDatabase& queues, const std::string& member) {
    return queues.HoldsFileAction(member, file_id);
  });
}

bool GroupQueueHoldsAction(CUser* actor, const SyncAction& action) {
  return AnyOtherMemberQueue(actor, [&](CSyncActionsDatabase& queues, const std::string& member) {
    return queues.HoldsAction(member, action);
  });
}
