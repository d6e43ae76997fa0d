// The answer of the delete and rename requests and the actions they queue.
#include "filehost/tree_change.h"

#include "common/file_log.h"
#include "filehost/answer_text.h"
#include "host/user.h"

// Builds the answer to a delete or rename and queues the change as a sync action for the group.
// TellGroupOfChange can fail the request, and the answer carries the request's status, so the
// answer has to be built after it. QueueChangeForGroup works from a group id without a request and
// hands the status back instead. Both make their action in ChangeAction and pass the outcome
// through NoteQueued.
std::string TreeChangeAnswer(const FileHostRequest& request, bool existed) {
  return AnswerText(request.status())
      .AddNumber("existed", existed ? 1 : 0)
      .AddText("deviceid", request.device_id())
      .Finish();
}

namespace {

SyncAction ChangeAction(int32_t type, const std::string& file_id, const std::string& source_name,
                        const std::string& target_name) {
  SyncAction action;
  action.ActionType = type;
  // Taken anew on each call, so a retry's action can carry another SyncId than the one its first
  // attempt queued.
  action.SyncId = FormatUtcTimestamp();
  action.FileId = file_id;
  action.SourceName = source_name;
  action.TargetName = target_name;
  return action;
}

// Marks the actor's statistics dirty, when there is one, and reports an
// action that was not queued.
platform::Status NoteQueued(CUser* actor, const SyncAction& action, platform::Status queued) {
  // Set even when queueing failed.
  if (actor != nullptr) actor->StatsDirty = true;
  if (!queued.ok()) {
    ReportProblem("TreeChange - action %d for %s not queued: %s", action.ActionType,
                  action.SourceName.c_str(), queued.ToString().c_str());
  }
  return queued;
}

}  // namespace

void TellGroupOfChange(FileHostRequest& request, bool retried, int32_t type,
                       const std::string& file_id, const std::string& source_name,
                       const std::string& target_name) {
  CUser* actor = request.user();
  SyncAction action = ChangeAction(type, file_id, source_name, target_name);
  platform::Status queued;
  // The queue is searched just for a retry. When it already holds the action, `queued` keeps its
  // default, which counts as success, and no second action is added.
  if (!retried || !GroupQueueHoldsAction(actor, action)) {
    queued = NoteQueued(actor, action, QueueSyncActionForGroup(actor, &action).status());
  }
  // Also a retry's: the action it found queued may not be durable yet.
  if (queued.ok()) queued = request.master()->SyncActionsDatabase.SyncCommits();
  if (!queued.ok()) request.Fail(kStatusFileSystemError, std::move(queued));
}

platform::Status QueueChangeForGroup(CZAVMaster* master, const std::string& group,
                                     const std::string& actor_id, int32_t type,
                                     const std::string& file_id, const std::string& source_name,
                                     const std::string& target_name,
                                     const QueueTransactionStep& also) {
  SyncAction action = ChangeAction(type, file_id, source_name, target_name);
  platform::Status queued =
      QueueSyncActionForGroupId(master, group, actor_id, &action, also).status();
  // The actor may not be found, which NoteQueued allows for. What FindUser returns lives until
  // this statement ends, so the raw pointer outlasts the call.
  return NoteQueued(FindUser(master, actor_id).get(), action, std::move(queued));
}
