// What the delete and rename requests share: their answer and the action a
// sync user's change queues for its group.
#ifndef FILEHOST_TREE_CHANGE_H_
#define FILEHOST_TREE_CHANGE_H_

#include <cstdint>
#include <string>

#include "filehost/file_host_request.h"
#include "host/sync_action_queue.h"

// Version, status, "existed" (1 or 0) and the request's device id.
std::string TreeChangeAnswer(const FileHostRequest& request, bool existed);

// Queues an action of `type` with a timestamp sync id for the other members
// of the actor's group and marks its statistics dirty; `also` runs in the
// queueing transaction. A `retried` change is a client's retry of one that
// was carried out, whose action a killed host or a queue that could not be
// written may have left unqueued: it is queued only while no other member's
// queue holds an action of the same type, file id and names.
platform::Status QueueGroupChange(CUser* actor, bool retried, int32_t type,
                                  const std::string& file_id, const std::string& source_name,
                                  const std::string& target_name,
                                  const QueueTransactionStep& also = nullptr);

// The same for the request's user, with the queue made durable before the
// answer. An action that could not be queued or made durable is reported to
// the logs and answered 300; the change stands either way, and the client's
// retry queues what this request could not.
void TellGroupOfChange(FileHostRequest& request, bool retried, int32_t type,
                       const std::string& file_id, const std::string& source_name,
                       const std::string& target_name = "");

#endif  // FILEHOST_TREE_CHANGE_H_
