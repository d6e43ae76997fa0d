// Ending the process when only a restart can make its state sound again.
#ifndef PLATFORM_FAIL_STOP_H_
#define PLATFORM_FAIL_STOP_H_

#include <functional>
#include <string>

#include "platform/test_seam.h"

namespace platform {

// Says `cause` in the system log and on standard error, then ends the process
// at once with a failure status, running nothing more of it: no destructor,
// no handler, no database checkpoint. The service manager starts it again,
// and the start reads what the disk holds. Returns only while a
// ScopedFailStop lives.
void FailStop(const std::string& cause);

// Test seam: while it lives, FailStop hands its cause to `instead` and
// returns.
class ScopedFailStop : ScopedTestSeam<std::function<void(const std::string& cause)>> {
 public:
  explicit ScopedFailStop(std::function<void(const std::string& cause)> instead);
};

}  // namespace platform

#endif  // PLATFORM_FAIL_STOP_H_
