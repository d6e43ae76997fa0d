// The wait runs of host_load_bench: each tries how the host serves calls that
// wait for room for their answers, and prints how long they waited, whether
// each was answered and what the host held meanwhile.
#include "bench/host_wait_runs.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/host_load_support.h"
#include "host/host_config.h"
#include "platform/config_store.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/raw_bus_client.h"

namespace host_load {

namespace {

using testing_frames::BusFileHostClient;

// Each run logs users in on the running host, has a client store pieces there, sends calls that
// ask for those pieces back, and reads the host from outside through /proc, the bus and Pings. The
// frames are encoded once and sent again with each call. Two runs build up pressure with a
// connection that sends calls and leaves the answers unread, and relieve it by closing that
// connection. The return value covers a failed set-up, lost calls or a host gone from the bus,
// while the aim of a run is only printed as met or MISSED.
constexpr size_t kMiB = size_t{1} << 20;
// Ending compares this as a prefix, so the text in AsyncCall::error has to begin with the D-Bus
// error name for a refusal to be told from a loss.
constexpr char kLimitsExceeded[] = "org.freedesktop.DBus.Error.LimitsExceeded";

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Uploads `bytes` as the one piece of `file`; the frame of a DownloadPiece
// of it, empty when the upload failed.
std::vector<uint8_t> StoredPiece(BusFileHostClient& client, const std::string& file, size_t bytes) {
  testing_frames::Answer stored = client.Upload(file, std::string(bytes, 'w'), bytes);
  if (stored["status"] != "0") return {};
  // The fid comes from the upload's answer, so the frame can be built only after the piece is
  // stored.
  return testing_frames::DownloadPieceFrame(client.session(), file, stored["fid"], 0);
}

// A view, not a copy: the frame has to outlive the use of the result.
std::string_view Bytes(const std::vector<uint8_t>& frame) {
  return {reinterpret_cast<const char*>(frame.data()), frame.size()};
}

// Whether the host answers a Ping within `patience`. Its bus thread answers
// one at once, so none says that the bus takes none of the host's messages.
bool HostAnswersPing(sd_bus* bus, std::chrono::seconds patience) {
  // Both start as null, which sd_bus_message_unref takes without harm, so one clean-up serves when
  // the message could not be made and when no reply came.
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, testing_bus::kServiceName, "/", "org.freedesktop.DBus.Peer",
                                         "Ping");
  if (r >= 0) {
    // sd_bus_call blocks for up to `patience`, given in microseconds: 5 s becomes 5,000,000. An
    // error reply also makes it negative, so that counts as no answer too.
    r = sd_bus_call(bus, call, std::chrono::duration_cast<std::chrono::microseconds>(patience).count(), nullptr,
                    &reply);
  }
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return r >= 0;
}

// The CPU time the process has used, in clock ticks: utime and stime, the
// 12th and 13th fields of its stat file after the command's parenthesis.
long CpuTicks(pid_t pid) {
  std::string line;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line);
  // The command may itself hold spaces and parentheses, so the last ')' is searched for: after "7
  // (a) b) S 1" the fields begin at "S". A process that is gone leaves the line empty, which gives
  // -1.
  size_t command_end = line.rfind(')');
  if (command_end == std::string::npos) return -1;
  std::istringstream fields(line.substr(command_end + 1));
  std::string field;
  long ticks = 0;
  // Field 1 is the state letter after the parenthesis; the loop adds only fields 12 and 13, and
  // stops early when the line is shorter.
  for (int at = 1; at <= 13 && fields >> field; ++at) {
    if (at >= 12) ticks += std::atol(field.c_str());
  }
  return ticks;
}

// Waits until the process uses under 20 ms of CPU time in a second (it has
// handled what was sent to it), at most `most`; the seconds waited.
double WaitUntilIdle(pid_t pid, std::chrono::seconds most) {
  Clock::time_point start = Clock::now();
  long ticks = CpuTicks(pid);
  while (Clock::now() - start < most) {
    // The sleep comes before the comparison, so even an idle process costs one second here.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long now = CpuTicks(pid);
    // With the usual 100 ticks a second, 2 ticks are 20 ms. Going from 500 to 540 ticks keeps
    // waiting, from 540 to 541 ends it. A process that has gone gives -1, whose difference is
    // below 2 as well, so the wait ends.
    if (now - ticks < 2) break;
    ticks = now;
  }
  return Seconds(Clock::now() - start);
}

// One caller's downloads of one piece, one call at a time.
struct Downloads {
  int completed = 0;
  int refused = 0;  // by the host; the call is sent again
  int lost = 0;     // failed otherwise, or answered without the piece
  std::string first_loss;
  std::vector<uint32_t> waits;  // µs from sending each completed call to its answer
  double longest_wait = 0;      // seconds, of every call
  double longest_piece = 0;     // seconds from the first call for a piece to its answer
  double seconds = 0;

  void Print(const char* what) const {
    // 20 completions in 300 s give 4.0 a minute; the guard avoids dividing by zero when no time
    // passed.
    double per_minute = seconds > 0 ? completed * 60.0 / seconds : 0;
    std::printf("%s: %d completed in %.1f s (%.1f a minute), %d refused by the host, %d lost%s%s\n", what, completed,
                seconds, per_minute, refused, lost, lost != 0 ? "; first: " : "", first_loss.c_str());
    std::printf("  wait p50 %.2f s, longest %.2f s; longest to a piece, refusals included, %.2f s\n",
                Percentile(waits, 0.5) / 1000.0, longest_wait, longest_piece);
  }
};

// Downloads the piece `frame` names (`piece` bytes) until `most` downloads
// completed or `until`; a call the host refuses is sent again 100 ms later,
// and the first call lost ends them.
Downloads DownloadOneAtATime(FileHostConnection& connection, const std::vector<uint8_t>& frame, size_t piece,
                             int most, Clock::time_point until) {
  Downloads downloads;
  sd_bus* bus = connection.bus.get();
  Clock::time_point began = Clock::now(), piece_began = began;
  // The deadline is looked at only between calls. One in flight at `until` still runs to its end
  // and counts, so `seconds` can exceed the time allowed.
  while (downloads.completed < most && Clock::now() < until && downloads.lost == 0) {
    sd_bus_message* call = FileHostCall(bus, testing_bus::kServiceName, connection.file_host.c_str(), "DownloadPiece",
                                        connection.client.user_id(), frame);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    Clock::time_point sent = Clock::now();
    // A timeout of 0 selects the library's default call timeout; a call that runs into it counts
    // as lost unless its message begins with kHostRefusal.
    int r = call != nullptr ? sd_bus_call(bus, call, 0, &error, &reply) : -ENOMEM;
    Clock::time_point answered = Clock::now();
    // Taken before the outcome is known, so a slow refusal or loss raises the longest wait just as
    // a completion does, while `waits` gets completions only.
    downloads.longest_wait = std::max(downloads.longest_wait, Seconds(answered - sent));
    int written = 0;
    const void* data = nullptr;
    size_t size = 0;
    // sd-bus stores a 'b' in an int, and `data` points into the reply, which must live until the
    // size has been judged. The answer has to be at least as long as the piece; a short one, such
    // as a bare status, falls through to the lost branch.
    if (r >= 0 && sd_bus_message_read_basic(reply, 'b', &written) >= 0 &&
        sd_bus_message_read_array(reply, 'y', &data, &size) >= 0 && size >= piece) {
      ++downloads.completed;
      downloads.waits.push_back(
          static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(answered - sent).count()));
      downloads.longest_piece = std::max(downloads.longest_piece, Seconds(answered - piece_began));
      // Moved on only by a completion, so refusals and their pauses count towards the next piece.
      // A refusal after 2 s, the 0.1 s pause and an answer after 3 s more make 5.1 s to the piece,
      // while the longest wait is 3 s.
      piece_began = answered;
    } else if (r < 0 && error.message != nullptr && std::string_view(error.message).starts_with(kHostRefusal)) {
      // The host's refusals are told by how their message begins, not by the error name.
      ++downloads.refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      ++downloads.lost;
      // The text is copied out of `error` before that is freed below. With r >= 0 a reply came but
      // was too short or could not be read; without an error name only the errno is left to print.
      downloads.first_loss = r >= 0 ? "an answer of " + std::to_string(size) + " bytes"
                             : error.name != nullptr ? std::string(error.name) + ": " +
                                                           (error.message != nullptr ? error.message : "")
                                                     : "errno " + std::to_string(-r);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
  }
  downloads.seconds = Seconds(Clock::now() - began);
  return downloads;
}

// The bytes the process has written to a socket of its own that the peer
// has not read yet, on the socket that has most (its bus connection); -1
// when its sockets cannot be looked at.
int64_t SocketBacklog(pid_t pid) {
  // A pidfd is needed to copy descriptors out of the other process with pidfd_getfd, which the
  // kernel allows only to a caller that may trace it.
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return -1;
  int64_t most = -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    // Socket entries are links that read "socket:[number]". A descriptor closed since the listing
    // gives an empty path and is passed over.
    if (!std::filesystem::read_symlink(entry.path(), unreadable).string().starts_with("socket:")) continue;
    // The entry's file name is the descriptor's number in the host. The copy refers to the same
    // open socket, so the ioctl tells of the host's queue, and closing the copy leaves the host's
    // own descriptor open.
    int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, std::atoi(entry.path().filename().c_str()), 0));
    int queued = 0;
    if (fd >= 0 && ioctl(fd, SIOCOUTQ, &queued) == 0) most = std::max<int64_t>(most, queued);
    if (fd >= 0) close(fd);
  }
  close(process);
  return most;
}

// The messages the bus holds for the host, not yet written to it (its
// statistics' OutgoingMessages); -1 when the bus keeps no statistics.
int64_t BusQueueToHost(sd_bus* bus) {
  sd_bus_message* owner = nullptr;
  sd_bus_message* stats = nullptr;
  const char* name = nullptr;
  int64_t queued = -1;
  // The name's owner is looked up first, since the statistics are asked for by its unique
  // connection name. The chain stops at the first failure with `queued` still -1. `name` points
  // into `owner`, which therefore stays referenced until the end.
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         nullptr, &owner, "s", testing_bus::kServiceName) >= 0 &&
      sd_bus_message_read(owner, "s", &name) >= 0 &&
      sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
                         "GetConnectionStats", nullptr, &stats, "s", name) >= 0 &&
      sd_bus_message_enter_container(stats, 'a', "{sv}") >= 0) {
    // Entering an entry gives 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(stats, 'e', "sv") > 0) {
      const char* key = nullptr;
      uint32_t value = 0;
      if (sd_bus_message_read(stats, "s", &key) >= 0 && std::string_view(key) == "OutgoingMessages" &&
          sd_bus_message_read(stats, "v", "u", &value) >= 0) {
        queued = value;
      } else {
        // The value of any other key must be consumed, whatever its type, because sd-bus does not
        // leave a container that still has unread contents.
        sd_bus_message_skip(stats, "v");
      }
      sd_bus_message_exit_container(stats);
    }
  }
  sd_bus_message_unref(stats);
  sd_bus_message_unref(owner);
  return queued;
}

// Sends `count` DownloadPiece calls of `frame` on the caller that never reads.
bool SendUnread(RawBusClient& caller, FileHostConnection& owner, const std::vector<uint8_t>& frame, int count) {
  // The calls name the owner's user and FileHost but travel on `caller`'s connection, so the
  // answers pile up there and not on the owner's. The first failed send ends the loop.
  bool sent = true;
  for (int c = 0; c < count && sent; ++c) {
    sent = caller.CallWithDescriptors(testing_bus::kServiceName, owner.file_host, testing_bus::kFileHostInterface,
                                      "DownloadPiece", owner.client.user_id(), 1, Bytes(frame), {});
  }
  return sent;
}

// Processes `bus` until `done` says so or `until`.
void ProcessUntil(sd_bus* bus, Clock::time_point until, const std::function<bool()>& done) {
  while (!done() && Clock::now() < until) {
    // Replies to asynchronous calls are delivered inside sd_bus_process, so `done` can change only
    // here. It also writes out queued messages, which a large call needs before the host can get
    // all of it.
    int r = sd_bus_process(bus, nullptr);
    // A broken connection ends the wait early; calls still open are then reported as not answered.
    if (r < 0) return;
    // Nothing was left to do, so it sleeps until the bus has something, but at most 100 ms (given
    // in µs), so that `until` is looked at again in time.
    if (r == 0) sd_bus_wait(bus, 100'000);
  }
}

// How an asynchronous call ended; `lost` is set when it failed otherwise
// than by the host's refusal.
std::string Ending(const AsyncCall& call, Clock::time_point sent, Clock::time_point left, const std::string& key,
                   bool* lost) {
  // A call without an answer leaves `lost` alone; it shows up through `done` instead. The flag is
  // never cleared here, so one can gather the outcome of several calls.
  if (!call.done) return "not answered";
  char when[96];
  if (call.answered < left) {
    std::snprintf(when, sizeof(when), "%.1f s after it was sent, before the caller left", Seconds(call.answered - sent));
  } else {
    // A call sent at 0 s, with the caller leaving at 4.0 s and the answer at 4.3 s, reads "4.3 s
    // after it was sent, 0.3 s after the caller left".
    std::snprintf(when, sizeof(when), "%.1f s after it was sent, %.1f s after the caller left",
                  Seconds(call.answered - sent), Seconds(call.answered - left));
  }
  // Any reply without a bus error counts as answered, whatever status it carries; the status only
  // goes into the text.
  if (call.error.empty()) {
    testing_frames::Answer answer = testing_frames::ReadAnswer(call.frame, key);
    return "answered (header " + std::to_string(answer.header_status) + ", status " + answer["status"] + ", " +
           std::to_string(call.frame.size()) + " bytes), " + when;
  }
  if (call.error.starts_with(kLimitsExceeded)) return "refused (" + call.error.substr(0, 110) + "), " + when;
  *lost = true;
  return "failed (" + call.error.substr(0, 110) + "), " + when;
}

}  // namespace

// Gives 0 when the host is still on the bus, V lost no call and the others had none fail. Refusals
// do not count against it.
int RunStarved(RunningHost& host, const std::string& host_id, int seconds) {
  constexpr int kOthers = 4;
  constexpr int kInFlight = 8;
  constexpr int kAlone = 3;
  constexpr size_t kLargePiece = 31 * kMiB;
  // The others ask for 4 x 8 x 4 MiB = 128 MiB of answers at once, against the single 31 MiB one V
  // waits for.
  constexpr size_t kSmallPiece = 4 * kMiB;
  // User 0 is V, users 1 to 4 are the others; `frames` keeps the same order, while `counts` starts
  // at the first other.
  std::vector<std::unique_ptr<FileHostConnection>> users = LogInUsers(host, host_id, 1 + kOthers, "starved ");
  if (users.empty()) return 1;
  std::vector<std::vector<uint8_t>> frames;
  for (int u = 0; u <= kOthers; ++u) {
    frames.push_back(StoredPiece(users[u]->client, "piece.bin", u == 0 ? kLargePiece : kSmallPiece));
    if (frames.back().empty()) return 1;
  }
  FileHostConnection& starved = *users[0];
  // The baseline has to be taken before the other callers start. With no deadline, the count of 3
  // or a lost call ends it.
  Downloads alone = DownloadOneAtATime(starved, frames[0], kLargePiece, kAlone, Clock::time_point::max());
  // Set only after the baseline, so that the time V spent alone does not shorten the contested
  // part.
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  // Sized before the threads start and given one slot each, so they write without a lock; the
  // slots are read only after the joins.
  std::vector<CallCounts> counts(kOthers);
  std::vector<std::thread> others;
  for (int o = 0; o < kOthers; ++o) {
    // `o` is captured by value because the loop goes on changing it. Everything else is captured
    // by reference and has to stay in place until the joins. Each thread keeps to its own
    // connection.
    others.emplace_back([&, o] {
      FileHostConnection& connection = *users[1 + o];
      CallPipeline calls(connection.bus.get(), [&](sd_bus* bus) {
        return FileHostCall(bus, testing_bus::kServiceName, connection.file_host.c_str(), "DownloadPiece",
                            connection.client.user_id(), frames[1 + o]);
      });
      counts[o] = calls.Run(kInFlight, deadline);
    });
  }
  Clock::time_point start = Clock::now();
  // INT_MAX leaves the deadline as the normal end. If V loses a call it stops early, while the
  // others go on to the deadline.
  Downloads among = DownloadOneAtATime(starved, frames[0], kLargePiece, INT_MAX, deadline);
  for (std::thread& other : others) other.join();
  // Taken after the joins, so the throughput is spread over the time the last calls needed as
  // well.
  double took = Seconds(Clock::now() - start);
  CallCounts all;
  for (const CallCounts& c : counts) all.Add(c);
  bool on_bus = HostOnBus(host.admin());

  std::printf("caller V downloads a %zu MiB piece one at a time: %d times alone, then for %d s while %d other callers "
              "keep %d DownloadPiece calls of a %zu MiB piece in flight each\n\n",
              kLargePiece >> 20, kAlone, seconds, kOthers, kInFlight, kSmallPiece >> 20);
  alone.Print("V alone");
  among.Print("V among the others");
  // Pieces are in MiB but the rate in millions of bytes: 1,000 answers of 4 MiB in 10 s print as
  // 419 MB/s.
  double others_bytes = all.answered * static_cast<double>(kSmallPiece);
  std::printf("%.0f MB/s over %.0f s (%.0f MB/s with V's); ", others_bytes / took / 1e6, took,
              (others_bytes + among.completed * static_cast<double>(kLargePiece)) / took / 1e6);
  all.Print("the others' DownloadPiece");
  // Uses V's own time, not `took`, which also holds the time the others needed to finish.
  double per_minute = among.seconds > 0 ? among.completed * 60.0 / among.seconds : 0;
  std::printf("aim: V's longest wait at most 10 s (%.1f s), at least 3 completions a minute (%.1f): %s\n",
              among.longest_wait, per_minute, among.longest_wait <= 10 && per_minute >= 3 ? "met" : "MISSED");
  std::printf("the host on the bus after: %s\n", on_bus ? "yes" : "NO");
  return on_bus && alone.lost + among.lost == 0 && all.failed == 0 ? 0 : 1;
}

// Gives 0 when the host is on the bus and answers a Ping once the caller has left; the growth in
// memory decides only the printed aim.
int RunQueued(RunningHost& host, const std::string& host_id) {
  // 8 answers of 31 MiB are 248 MiB that the caller asks for and never collects.
  constexpr int kDownloads = 8;
  constexpr int kCreates = 1'000'000;
  constexpr size_t kPiece = 31 * kMiB;
  constexpr auto kSending = std::chrono::seconds(180);
  std::vector<std::unique_ptr<FileHostConnection>> users = LogInUsers(host, host_id, 1, "queued ");
  if (users.empty()) return 1;
  FileHostConnection& owner = *users[0];
  std::vector<uint8_t> frame = StoredPiece(owner.client, "piece.bin", kPiece);
  // Held by pointer so that the connection can be closed in the middle of the run, which is how
  // the caller leaves.
  auto unread = std::make_unique<RawBusClient>(host.address());
  // Pings need a connection of their own whose replies are read; on the unread one they could
  // never be seen.
  BusConnection pinger(host.address());
  // The send timeout turns a bus that takes no more into a failed send, which ends the flood loop
  // instead of blocking it for good.
  if (frame.empty() || !*unread || !pinger || !unread->SetSendTimeout(std::chrono::seconds(10))) return 1;

  // Memory, sampler and read count are all started before the first call, so that they form the
  // baseline for the growth.
  Memory before = ReadMemory(host.pid());
  MemorySampler sampler(host.pid());
  int64_t read_before = ReadCalls(host.pid());
  Clock::time_point start = Clock::now();
  if (!SendUnread(*unread, owner, frame, kDownloads)) return 1;
  // Once the bus holds as many of the host's answers for the caller as it
  // takes, it reads nothing more from the host: the rest stay there.
  std::optional<double> stalled;
  while (!stalled && Clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The time noted is when the Ping was given up, its 5 s of patience included: a Ping sent at
    // 1.5 s and never answered gives 6.5 s.
    if (!HostAnswersPing(pinger.get(), std::chrono::seconds(5))) stalled = Seconds(Clock::now() - start);
  }
  // 62 MiB read since the baseline makes 2.0 pieces. It shows how many downloads the host had
  // begun to load when the loop above ended.
  double pieces_read = static_cast<double>(ReadCalls(host.pid()) - read_before) / kPiece;
  Memory downloaded = ReadMemory(host.pid());
  // Stopped here and followed by a new sampler, so that the downloads and the flood each get a
  // peak of their own.
  long most_downloading = sampler.Stop();
  MemorySampler flood_sampler(host.pid());
  // Of the shared FileHost, which the bounds on objects never refuse: only
  // what the calls cost bounds them.
  Clock::time_point flood = Clock::now();
  int creates = 0;
  // The clock is read only at every 1,024th call, which keeps its cost out of the rest; up to
  // 1,023 calls can therefore go out after the time is up.
  while (creates < kCreates && (creates % 1024 != 0 || Clock::now() - flood < kSending) &&
         unread->CallWithoutReply(testing_bus::kServiceName, testing_bus::kFactoryPath,
                                  testing_bus::kFactoryInterface, "CreateInstance", "FileHost")) {
    ++creates;
  }
  double flood_seconds = Seconds(Clock::now() - flood);
  // Lets the host work through what it was sent, so that the memory and the bus queue read next
  // show what stays behind and not work in progress.
  double busy = WaitUntilIdle(host.pid(), std::chrono::seconds(120));
  Memory flooded = ReadMemory(host.pid());
  int64_t unread_by_host = BusQueueToHost(host.admin());
  unread.reset();
  // The patience is longer than in the loop above, since what had piled up for the caller must be
  // dropped first.
  bool answers = HostAnswersPing(pinger.get(), std::chrono::seconds(60));
  WaitUntilIdle(host.pid(), std::chrono::seconds(60));
  Memory after = ReadMemory(host.pid());
  // Runs on past the caller's leaving, so a peak during the clean-up counts too.
  long most_flooded = flood_sampler.Stop();
  long most = std::max(most_downloading, most_flooded);
  bool on_bus = HostOnBus(host.admin());

  std::printf("a caller that never reads its bus sends %d DownloadPiece calls of a %zu MiB piece, then %d "
              "CreateInstance calls of FileHost that want no reply\n\n",
              kDownloads, kPiece >> 20, kCreates);
  if (stalled) {
    std::printf("the bus took none of the host's messages from %.1f s after the downloads (a Ping went unanswered); "
                "the host had read %.1f pieces\n",
                *stalled, pieces_read);
  } else {
    std::printf("the bus took the host's messages all along (every Ping answered for 60 s)\n");
  }
  std::printf("CreateInstance sent: %d in %.1f s%s; the host busy %.1f s more; then %" PRId64
              " messages waited in the bus for the host to read them\n",
              creates, flood_seconds, creates < kCreates ? " (the bus took no more)" : "", busy, unread_by_host);
  std::printf("host memory (kB): VmRSS before %ld, after the downloads %ld, after the calls %ld, after the caller "
              "left %ld; most seen %ld (%ld while the downloads were made, %ld after); VmHWM %ld\n",
              before.rss, downloaded.rss, flooded.rss, after.rss, most, most_downloading, most_flooded, after.peak);
  // The figures are in kB: from 40,960 before to 348,160 at most is 307,200 kB, or 300 MiB, which
  // just meets the aim.
  double growth = static_cast<double>(most - before.rss) / 1024;
  std::printf("aim: growth at most 300 MiB (%.0f MiB): %s\n", growth, growth <= 300 ? "met" : "MISSED");
  std::printf("the host answers a Ping after the caller left: %s; on the bus: %s\n", answers ? "yes" : "NO",
              on_bus ? "yes" : "NO");
  return on_bus && answers ? 0 : 1;
}

int RunStopped(RunningHost& host, const std::string& host_id) {
  // By piece size, three held answers take 9 of the 16 MiB and leave 7: too little for the 12 MiB
  // download, enough for the 6 MiB upload. Once the first caller is gone the download fits. A
  // change to one of these sizes has to keep this relation.
  constexpr uint64_t kBound = 16 * kMiB;
  constexpr size_t kHeldPiece = 3 * kMiB;
  constexpr int kHeldCalls = 3;
  constexpr int kMostRounds = 100;
  constexpr size_t kDownload = 12 * kMiB;
  constexpr size_t kUpload = 6 * kMiB;
  constexpr auto kPatience = std::chrono::seconds(60);
  // The setting is written before the host is stopped, so that the new process starts with it. The
  // comma expression flushes stdout and then yields Terminate's result, and only 0 goes on to
  // Start.
  if (!platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey, "MaxUnansweredBytes",
                                  std::to_string(kBound)) ||
      (std::fflush(stdout), host.Terminate()) != 0 || !host.Start()) {
    std::fprintf(stderr, "the host did not start again; see %s\n", host.output_path().c_str());
    return 1;
  }
  // Logged in after the restart, so that sessions and FileHost objects belong to the process with
  // the new bound.
  std::vector<std::unique_ptr<FileHostConnection>> users = LogInUsers(host, host_id, 2, "stopped ");
  if (users.empty()) return 1;
  FileHostConnection& holder = *users[0];
  FileHostConnection& caller = *users[1];
  std::vector<uint8_t> held_frame = StoredPiece(holder.client, "held.bin", kHeldPiece);
  std::vector<uint8_t> download_frame = StoredPiece(caller.client, "large.bin", kDownload);
  std::vector<uint8_t> upload_frame = testing_frames::UploadPieceFrame(
      caller.client.session(), "later.bin", "", 0, std::vector<uint8_t>(kUpload, 0x55));
  auto unread = std::make_unique<RawBusClient>(host.address());
  BusConnection pinger(host.address());
  if (held_frame.empty() || download_frame.empty() || !*unread || !pinger) return 1;

  // The bus holds the answers for a caller that does not read until they
  // reach its limit, then reads nothing more from the host; the host's
  // socket takes what the bus leaves, up to its buffer. Only the answers
  // made after that stay in the host.
  int rounds = 0;
  bool stalled = false;
  // Each round adds 9 MiB of answers and ends with a Ping; the first one unanswered means the bus
  // has stopped reading from the host. A failed send or 100 rounds end it with `stalled` still
  // false.
  while (!stalled && rounds < kMostRounds && SendUnread(*unread, holder, held_frame, kHeldCalls)) {
    ++rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stalled = !HostAnswersPing(pinger.get(), std::chrono::seconds(5));
  }
  int filling = 0;
  int64_t backlog = SocketBacklog(host.pid());
  // Adds one answer at a time and watches the socket grow. Growth under 9/10 of a piece, 2,831,155
  // bytes, means the answer did not fit and is the first to stay in the host: 6.0 to 9.0 MiB goes
  // on, 9.0 to 9.2 stops. Without a stall the loop does not run.
  for (bool full = !stalled; !full && filling < kMostRounds; ++filling) {
    if (!SendUnread(*unread, holder, held_frame, 1)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int64_t now = SocketBacklog(host.pid());
    full = now - backlog < static_cast<int64_t>(kHeldPiece) * 9 / 10;
    backlog = now;
  }
  // The call that found the socket full already left one answer in the host, so two more make up
  // the three.
  bool held = stalled && SendUnread(*unread, holder, held_frame, kHeldCalls - 1);
  // Gives the host time to take up the held calls before the read count below is taken; otherwise
  // their reading would be counted as the download's.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  sd_bus* bus = caller.bus.get();
  const std::string& user_id = caller.client.user_id();
  AsyncCall download, upload;
  // OnReply gets `ending` as its user data, so `download` and `upload` must stay in place for as
  // long as the bus is processed.
  auto send = [&](const char* member, const std::vector<uint8_t>& frame, AsyncCall* ending) {
    sd_bus_message* call = FileHostCall(bus, testing_bus::kServiceName, caller.file_host.c_str(), member, user_id, frame);
    // The bus's own timeout well past the run's patience: the host decides.
    int r = call != nullptr ? sd_bus_call_async(bus, nullptr, call, &AsyncCall::OnReply, ending, 600'000'000) : -ENOMEM;
    // The bus keeps its own reference to a queued call, so this one can be given up at once.
    sd_bus_message_unref(call);
    return r >= 0;
  };
  int64_t read_before = ReadCalls(host.pid());
  Clock::time_point download_sent = Clock::now();
  if (!send("DownloadPiece", download_frame, &download)) return 1;
  // The condition is never true, so the bus is worked for the full 2 s: the call goes out and the
  // host gets time to read as much of the piece as it will.
  ProcessUntil(bus, Clock::now() + std::chrono::seconds(2), [] { return false; });
  int64_t read_for_download = ReadCalls(host.pid()) - read_before;
  Clock::time_point upload_sent = Clock::now();
  // Sent while the download may still be waiting, so the run shows whether a waiting call holds up
  // a later one of the same caller.
  if (!send("UploadPiece", upload_frame, &upload)) return 1;
  ProcessUntil(bus, Clock::now() + std::chrono::seconds(2), [] { return false; });
  unread.reset();
  // The bus is not processed between the closing and this stamp, so a reply handled from here on
  // is reported as coming after the caller left.
  Clock::time_point left = Clock::now();
  ProcessUntil(bus, left + kPatience, [&] { return download.done && upload.done; });
  bool on_bus = HostOnBus(host.admin());

  std::printf("MaxUnansweredBytes %" PRIu64 " MiB; a caller that never reads its bus downloads a %zu MiB piece "
              "until %d of its answers stay in the host; caller A downloads a %zu MiB piece, then uploads a %zu MiB "
              "piece; the first caller leaves\n\n",
              kBound >> 20, kHeldPiece >> 20, kHeldCalls, kDownload >> 20, kUpload >> 20);
  if (held) {
    std::printf("the bus took none of the host's messages after %d rounds; %d calls more filled the host's socket "
                "(%.1f MiB unread in it); the answers of the last %d stay in the host\n",
                rounds, filling, static_cast<double>(backlog) / 1048576.0, kHeldCalls);
  } else {
    std::printf("the bus took the host's messages after %d rounds: the host holds none of the caller's answers\n",
                rounds);
  }
  // A count below 12 MiB after those 2 s means that the host had not read the whole piece.
  std::printf("A's download read %.1f MiB of its piece before the caller left (%s)\n", read_for_download / 1048576.0,
              read_for_download >= static_cast<int64_t>(kDownload) ? "it had room" : "it stopped for room");
  // Both calls of Ending share this flag and must come before the aim line, which reads it.
  bool lost = false;
  const std::string& key = caller.client.session().key;
  std::printf("A's DownloadPiece of %zu MiB: %s\n", kDownload >> 20,
              Ending(download, download_sent, left, key, &lost).c_str());
  std::printf("A's UploadPiece of %zu MiB: %s\n", kUpload >> 20, Ending(upload, upload_sent, left, key, &lost).c_str());
  std::printf("aim: both answered (an answer or LimitsExceeded) within %lld s of the caller leaving: %s\n",
              static_cast<long long>(kPatience.count()), download.done && upload.done && !lost ? "met" : "MISSED");
  std::printf("the host on the bus after: %s\n", on_bus ? "yes" : "NO");
  // A call still open after the 60 s shows in the aim line, not in this result.
  return on_bus && !lost ? 0 : 1;
}

}  // namespace host_load
