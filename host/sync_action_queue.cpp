// The fan-out of a sync action to the other members of a group.
#include "host/sync_action_queue.h"

#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "host/user.h"
#include "host/zav_master.h"

bool QueueSyncActionForGroup(CUser* actor, const SyncAction* action) {
  CZAVMaster* master = GetMaster();
  if (actor == nullptr || action == nullptr || master == nullptr) return false;
  std::string group;
  {
    CAutoCsLock fields(&actor->Lock);
    group = actor->SyncGroupId;
  }
  if (group.empty()) return false;

  CAutoCsLock hold(&master->UsersLock);
  // Ids are copied under each member's field lock; none is held while the
  // rows are inserted.
  std::vector<std::string> members;
  void* item = nullptr;
  for (int32_t i = 0; master->Users.GetAt(i, &item); ++i) {
    CUser* user = static_cast<CUser*>(static_cast<IUser*>(item));
    if (user == actor) continue;
    CAutoCsLock fields(&user->Lock);
    if (user->SyncGroupId == group) members.push_back(user->Id);
  }
  // One commit for the whole group; a member without a table does not keep
  // the others from their rows.
  master->SyncActionsDatabase.RunInTransaction([&] {
    for (const std::string& member : members) master->SyncActionsDatabase.AddAction(member, *action);
    return true;
  });
  return !members.empty();
}
