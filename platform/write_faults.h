// A test seam that makes writes fail as on a full disk, at the points a test picks.
#ifndef PLATFORM_WRITE_FAULTS_H_
#define PLATFORM_WRITE_FAULTS_H_

#include <functional>
#include <string>

namespace platform {

// While one lives, each write of the platform's file calls and of the
// database layer to a path that `fails` picks fails with ENOSPC. `fails` is
// asked before each write, on the writing thread (possibly several at once),
// so a test can pick by path or by count. One at a time.
class ScopedWriteFaults {
 public:
  explicit ScopedWriteFaults(std::function<bool(const std::string& path)> fails);
  ~ScopedWriteFaults();
  ScopedWriteFaults(const ScopedWriteFaults&) = delete;
  ScopedWriteFaults& operator=(const ScopedWriteFaults&) = delete;
};

// The errno a write to `path` is to fail with: ENOSPC while a seam picks the
// path, else 0. Costs one atomic load while no seam lives.
int InjectedWriteError(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_WRITE_FAULTS_H_
