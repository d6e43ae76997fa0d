// What the delete and rename requests share: their answer and the action a
// sync user's change queues for its group.
#ifndef FILEHOST_TREE_CHANGE_H_
#define FILEHOST_TREE_CHANGE_H_

#include <cstdint>
#include <string>

#include "filehost/file_host_request.h"

// Version, status, "existed" (1 or 0) and the request's device id.
std::string TreeChangeAnswer(const FileHostRequest& request, bool existed);

// Queues an action of `type` with a timestamp sync id for the other members
// of the actor's group and marks the actor's statistics dirty.
void QueueGroupChange(CUser* actor, int32_t type, const std::string& file_id,
                      const std::string& source_name, const std::string& target_name = "");

#endif  // FILEHOST_TREE_CHANGE_H_
