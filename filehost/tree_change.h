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
// of the request user's group and marks its statistics dirty. A `retried`
// change is a client's retry of one that was carried out, whose action a
// killed host or a queue that could not be written may have left unqueued:
// it is queued only while no other member's queue holds an action of the
// same type, file id and names. The queue is made durable before the answer.
// An action that could not be queued or made durable is reported to the logs
// and answered 300; the change stands either way, and the client's retry
// queues what this request could not.
void TellGroupOfChange(FileHostRequest& request, bool retried, int32_t type,
                       const std::string& file_id, const std::string& source_name,
                       const std::string& target_name = "");

// Queues such an action for the members of `group`, in whose folder the user
// `actor_id` made the change, all but that user, whether or not it is still
// one of them; `also` runs in the queueing transaction. The user's statistics
// are marked dirty while it is listed. Failures are reported to the logs.
platform::Status QueueChangeForGroup(CZAVMaster* master, const std::string& group,
                                     const std::string& actor_id, int32_t type,
                                     const std::string& file_id, const std::string& source_name,
                                     const std::string& target_name,
                                     const QueueTransactionStep& also);

#endif  // FILEHOST_TREE_CHANGE_H_
