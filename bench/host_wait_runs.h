// The runs of host_load_bench that try how calls waiting for answer room are
// served: a large download among many smaller ones, calls piled up behind
// answers their caller does not read, and a waiting download whose room a
// caller that leaves gives back.
#ifndef BENCH_HOST_WAIT_RUNS_H_
#define BENCH_HOST_WAIT_RUNS_H_

#include <string>

#include "testing/running_host.h"

namespace host_load {

// One caller downloads a 31 MiB piece again and again, one at a time: first
// alone, then for `seconds` while four other callers keep 8 DownloadPiece
// calls of a 4 MiB piece in flight each. Prints its completions a minute and
// its longest wait for an answer.
int RunStarved(RunningHost& host, const std::string& host_id, int seconds);
// A caller that never reads its bus sends 8 DownloadPiece calls of a 31 MiB
// piece, then 1,000,000 CreateInstance calls of the shared FileHost that
// want no reply. Prints the host's memory.
int RunQueued(RunningHost& host, const std::string& host_id);
// Restarts the host with MaxUnansweredBytes at 16 MiB. A caller that never
// reads its bus keeps about 9 MiB of answers in the host; another downloads
// a 12 MiB piece, then uploads a 6 MiB one; the first caller leaves. Prints
// how each of the second caller's calls ended within 60 s.
int RunStopped(RunningHost& host, const std::string& host_id);

}  // namespace host_load

#endif  // BENCH_HOST_WAIT_RUNS_H_
