// What the delete and rename requests share: their answer and the action a
// sync user's change queues for its group.
#ifndef FILEHOST_TREE_CHANGE_H_
#define FILEHOST_TREE_CHANGE_H_

#include <cstdint>
#include <string>

#include "filehost/file_host_request.h"
#include "platform/status.h"

// Version, status, "existed" (1 or 0) and the request's device id.
std::string TreeChangeAnswer(const FileHostRequest& request, bool existed);

// Queues an action of `type` with a timestamp sync id for the other members
// of the actor's group and marks the actor's statistics dirty; the failure,
// reported to the logs too, when it could not be queued.
platform::Status QueueGroupChange(CUser* actor, int32_t type, const std::string& file_id,
                                  const std::string& source_name,
                                  const std::string& target_name = "");

// The same for a client's retry of a change that was carried out: a host
// killed before the action was queued, or a queue that could not be written,
// left the group untold. Nothing is queued while another member's queue
// holds an action of the same type, file id and names.
platform::Status QueueRetriedGroupChange(CUser* actor, int32_t type, const std::string& file_id,
                                         const std::string& source_name,
                                         const std::string& target_name);

#endif  // FILEHOST_TREE_CHANGE_H_
