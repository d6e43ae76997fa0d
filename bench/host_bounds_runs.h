// The runs of host_load_bench that try the host's bounds with one client's
// worth of harm each: an echoed text behind the largest piece, sync actions
// that escape to more than a message holds, answers piled up by requests kept
// in flight, a burst of large downloads after small ones, and the caps on
// searches, objects and administration texts.
#ifndef BENCH_HOST_BOUNDS_RUNS_H_
#define BENCH_HOST_BOUNDS_RUNS_H_

#include <string>

#include "testing/running_host.h"

namespace host_load {

// Uploads pieces just under the bus's message limit and downloads them with
// long device ids echoed in the answer.
int RunEcho(RunningHost& host, const std::string& host_id);
// One sync member queues 50 folder deletions of names that escape to about
// 1.3 MB each; the other member fetches them.
int RunSync(RunningHost& host, const std::string& host_id);
// Four callers keep 100 small requests each in flight whose answers are
// large: DownloadPiece of a 16 MiB piece ("pieces") or GetStats of a 63 KiB
// text with its device id echoed ("echo"), while a quiet client calls GetStats.
int RunAnswers(RunningHost& host, const std::string& host_id, const std::string& kind, int seconds);
// One client downloads a 1-byte piece three times, then sends 60
// DownloadPiece calls of a 31 MiB piece at once. Prints the most answer bytes
// the host held (read from pieces and not yet received by the client) and its
// most resident memory.
int RunTrained(RunningHost& host, const std::string& host_id);
// Opens `searches` history searches, makes 20 callers' worth of 9,999
// objects, and sets a 30 MiB host name before FlushSettings.
int RunCaps(RunningHost& host, int searches);

}  // namespace host_load

#endif  // BENCH_HOST_BOUNDS_RUNS_H_
