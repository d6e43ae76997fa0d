// The answer of the delete and rename requests and the actions they queue.
#include "filehost/tree_change.h"

#include "common/file_log.h"
#include "filehost/answer_text.h"
#include "host/user.h"

std::string TreeChangeAnswer(const FileHostRequest& request, bool existed) {
  return AnswerText(request.status())
      .AddNumber("existed", existed ? 1 : 0)
      .AddText("deviceid", request.device_id())
      .Finish();
}

platform::Status QueueGroupChange(CUser* actor, bool retried, int32_t type,
                                  const std::string& file_id, const std::string& source_name,
                                  const std::string& target_name,
                                  const QueueTransactionStep& also) {
  SyncAction action;
  action.ActionType = type;
  action.SyncId = FormatUtcTimestamp();
  action.FileId = file_id;
  action.SourceName = source_name;
  action.TargetName = target_name;
  if (retried && GroupQueueHoldsAction(actor, action)) return platform::Status::Ok();
  platform::Status queued = QueueSyncActionForGroup(actor, &action, also).status();
  actor->StatsDirty = true;
  if (!queued.ok()) {
    ReportProblem("QueueGroupChange - action %d for %s not queued: %s", action.ActionType,
                  action.SourceName.c_str(), queued.ToString().c_str());
  }
  return queued;
}

void TellGroupOfChange(FileHostRequest& request, bool retried, int32_t type,
                       const std::string& file_id, const std::string& source_name,
                       const std::string& target_name) {
  platform::Status queued =
      QueueGroupChange(request.user(), retried, type, file_id, source_name, target_name);
  // Also a retry's: the action it found queued may not be durable yet.
  if (queued.ok()) queued = request.master()->SyncActionsDatabase.SyncCommits();
  if (!queued.ok()) request.Fail(kStatusFileSystemError, std::move(queued));
}
