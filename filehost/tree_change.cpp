// The answer of the delete and rename requests and the actions they queue.
#include "filehost/tree_change.h"

#include "common/file_log.h"
#include "filehost/answer_text.h"
#include "host/sync_action_queue.h"
#include "host/user.h"

std::string TreeChangeAnswer(const FileHostRequest& request, bool existed) {
  return AnswerText(request.status())
      .AddNumber("existed", existed ? 1 : 0)
      .AddText("deviceid", request.device_id())
      .Finish();
}

namespace {

SyncAction GroupChange(int32_t type, const std::string& file_id, const std::string& source_name,
                       const std::string& target_name) {
  SyncAction action;
  action.ActionType = type;
  action.SyncId = FormatUtcTimestamp();
  action.FileId = file_id;
  action.SourceName = source_name;
  action.TargetName = target_name;
  return action;
}

platform::Status Queue(CUser* actor, const SyncAction& action) {
  platform::Status queued = QueueSyncActionForGroup(actor, &action).status();
  if (!queued.ok()) {
    ReportProblem("QueueGroupChange - action %d for %s not queued: %s", action.ActionType,
                  action.SourceName.c_str(), queued.ToString().c_str());
  }
  actor->StatsDirty = true;
  return queued;
}

}  // namespace

platform::Status QueueGroupChange(CUser* actor, int32_t type, const std::string& file_id,
                                  const std::string& source_name,
                                  const std::string& target_name) {
  return Queue(actor, GroupChange(type, file_id, source_name, target_name));
}

platform::Status QueueRetriedGroupChange(CUser* actor, int32_t type, const std::string& file_id,
                                         const std::string& source_name,
                                         const std::string& target_name) {
  SyncAction action = GroupChange(type, file_id, source_name, target_name);
  if (GroupQueueHoldsAction(actor, action)) return platform::Status::Ok();
  return Queue(actor, action);
}
