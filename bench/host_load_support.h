// What the runs of host_load_bench share: the host's memory and the bytes it
// read, latencies and their percentiles, users and their logins, calls kept
// in flight on one connection, and the quiet client's round of GetStats and
// Pings.
#ifndef BENCH_HOST_LOAD_SUPPORT_H_
#define BENCH_HOST_LOAD_SUPPORT_H_

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/zav_serve_lib.h"
#include "testing/bench_support.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/running_host.h"

namespace host_load {

using Clock = std::chrono::steady_clock;
using testing_frames::FileHostConnection;

// The largest message a system bus carries by default; the bench's own bus
// is configured as a system bus is.
inline constexpr uint64_t kSystemBusMessageBytes = uint64_t{32} << 20;

// The host's refusals past its bounds name the bytes it held; another
// refusal of a large call is the bus's.
inline constexpr char kHostRefusal[] = "The host holds ";

// VmRSS and VmHWM of the process in kB, as its status file shows them.
struct Memory {
  long rss = -1;
  long peak = -1;
};

inline Memory ReadMemory(pid_t pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory.rss = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) memory.peak = std::atol(line.c_str() + 6);
  }
  return memory;
}

// Samples the host's resident memory every 50 ms while it lives; the most it saw.
class MemorySampler : public PeakSampler<long> {
 public:
  explicit MemorySampler(pid_t pid)
      : PeakSampler([pid] { return ReadMemory(pid).rss; }, std::chrono::milliseconds(50)) {}
};

// The bytes the process has read through read(2) and its kin (piece files,
// not the bus's socket), from its io file.
inline int64_t ReadCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("rchar:")) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

inline double Percentile(std::vector<uint32_t> micros, double fraction) {
  if (micros.empty()) return 0;
  size_t at = std::min(micros.size() - 1, static_cast<size_t>(fraction * static_cast<double>(micros.size())));
  std::nth_element(micros.begin(), micros.begin() + static_cast<long>(at), micros.end());
  return micros[at] / 1000.0;
}

// Latencies in microseconds of one kind of call, and how many failed.
struct Timings {
  std::vector<uint32_t> micros;
  uint64_t refused = 0;
  std::string last_error;

  void Add(Clock::time_point start, Clock::time_point end, const char* error) {
    micros.push_back(
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()));
    if (error != nullptr) ++refused, last_error = error;
  }
  static void PrintHeading(const char* title) {
    std::printf("%-40s %6s %8s %8s %8s %8s\n", title, "calls", "p50 ms", "p99 ms", "max ms", "refused");
  }
  void Print(const char* name) const {
    std::printf("%-40s %6zu %8.1f %8.1f %8.1f %8" PRIu64 "%s%s\n", name, micros.size(), Percentile(micros, 0.50),
                Percentile(micros, 0.99),
                micros.empty() ? 0.0 : *std::max_element(micros.begin(), micros.end()) / 1000.0, refused,
                last_error.empty() ? "" : "  last: ", last_error.c_str());
  }
};

// Adds `count` archive users; their ids, empty when one could not be added.
inline std::vector<std::string> AddUsers(RunningHost& host, int count, const char* prefix) {
  testing_bus::BusAdmin admin(host.admin());
  std::vector<std::string> ids;
  for (int c = 0; c < count; ++c) {
    std::string name = prefix + std::to_string(c);
    ids.push_back(admin.AddUser({name, "ACT-" + name, host.root() + "/storage", UT_Archive, ""}));
    if (ids.back().empty()) return {};
  }
  return ids;
}

inline bool LogIn(testing_frames::BusFileHostClient& client, const std::string& host_id, const std::string& name) {
  return client.Login(host_id, name, "secret", "ACT-" + name).header_status == 0;
}

// Logs in `count` archive users, each on a connection of its own; empty when one could not.
inline std::vector<std::unique_ptr<FileHostConnection>> LogInUsers(RunningHost& host, const std::string& host_id,
                                                                   int count, const char* prefix) {
  std::vector<std::string> ids = AddUsers(host, count, prefix);
  std::vector<std::unique_ptr<FileHostConnection>> connections;
  for (size_t c = 0; c < ids.size(); ++c) {
    connections.push_back(std::make_unique<FileHostConnection>(host.address(), ids[c]));
    if (!LogIn(connections.back()->client, host_id, prefix + std::to_string(c))) return {};
  }
  return connections;
}

// Whether the host's name has an owner on the bus.
inline bool HostOnBus(sd_bus* bus) {
  int owned = 0;
  sd_bus_message* message = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", nullptr, &message, "s", testing_bus::kServiceName) >= 0) {
    sd_bus_message_read(message, "b", &owned);
  }
  sd_bus_message_unref(message);
  return owned != 0;
}

// How the calls of a pipeline ended: answered, refused by the host past its
// bounds, or failed otherwise (the bus refused them, or the host was gone).
struct CallCounts {
  uint64_t answered = 0;
  uint64_t host_refused = 0;
  uint64_t failed = 0;
  char first_failure[200] = {};

  void Add(const CallCounts& other) {
    answered += other.answered;
    host_refused += other.host_refused;
    if (failed == 0) std::memcpy(first_failure, other.first_failure, sizeof(first_failure));
    failed += other.failed;
  }
  void Print(const char* what) const {
    std::printf("%s: %" PRIu64 " answered, %" PRIu64 " refused by the host, %" PRIu64 " failed otherwise%s%s\n", what,
                answered, host_refused, failed, failed != 0 ? "; first: " : "", failed != 0 ? first_failure : "");
  }
};

// Keeps `in_flight` calls made by `make` in flight on `bus` until `deadline`
// (or until `make` gives none), then waits for the last answers (at most
// `patience`). `answered`, when given, sees each answer.
class CallPipeline {
 public:
  using MakeCall = std::function<sd_bus_message*(sd_bus*)>;
  using Answered = std::function<void(sd_bus_message* reply)>;

  CallPipeline(sd_bus* bus, MakeCall make, Answered answered = nullptr)
      : bus_(bus), make_(std::move(make)), answered_(std::move(answered)) {}

  CallCounts Run(int in_flight, Clock::time_point deadline, std::chrono::seconds patience = std::chrono::seconds(120)) {
    int r = 0;
    bool made = true;
    while (r >= 0) {
      bool sending = made && Clock::now() < deadline;
      while (sending && running_ < in_flight && r >= 0) {
        r = Send(&made);
        sending = made;
      }
      if (running_ == 0 && !sending) break;
      if (!sending && Clock::now() > deadline + patience) break;
      r = sd_bus_process(bus_, nullptr);
      if (r == 0) r = sd_bus_wait(bus_, 10000);
    }
    if (r < 0 && counts_.failed++ == 0) {
      std::snprintf(counts_.first_failure, sizeof(counts_.first_failure), "the connection: %s", std::strerror(-r));
    }
    return counts_;
  }

 private:
  int Send(bool* made) {
    sd_bus_message* call = make_(bus_);
    *made = call != nullptr;
    if (call == nullptr) return 0;
    int r = sd_bus_call_async(bus_, nullptr, call, &CallPipeline::OnReply, this, 0);
    sd_bus_message_unref(call);
    if (r >= 0) ++running_;
    return r;
  }

  static int OnReply(sd_bus_message* reply, void* pipeline, sd_bus_error*) {
    auto* self = static_cast<CallPipeline*>(pipeline);
    --self->running_;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      const char* message = error->message != nullptr ? error->message : "";
      if (std::strncmp(message, kHostRefusal, sizeof(kHostRefusal) - 1) == 0) {
        ++self->counts_.host_refused;
      } else if (self->counts_.failed++ == 0) {
        std::snprintf(self->counts_.first_failure, sizeof(self->counts_.first_failure), "%s: %s", error->name,
                      message);
      }
      return 0;
    }
    ++self->counts_.answered;
    if (self->answered_) self->answered_(reply);
    return 0;
  }

  sd_bus* bus_;
  MakeCall make_;
  Answered answered_;
  int running_ = 0;
  CallCounts counts_;
};

// A call of the IFileHost method `member` with a frame made once.
inline sd_bus_message* FileHostCall(sd_bus* bus, const char* destination, const char* path, const char* member,
                                    const std::string& user_id, const std::vector<uint8_t>& frame) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, destination, path, testing_bus::kFileHostInterface, member);
  if (r >= 0) r = sd_bus_message_append(call, "si", user_id.c_str(), 1);
  if (r >= 0) r = sd_bus_message_append_array(call, 'y', frame.data(), frame.size());
  if (r < 0) call = sd_bus_message_unref(call);
  return call;
}

// What the quiet client measures, round by round.
struct QuietTimings {
  Timings stats;      // GetStats to the server
  Timings host_ping;  // a Ping to the server sent right behind it
  Timings host_own;   // GetStats's answer after the Ping's: the server's own time
  Timings bare_ping;  // a Ping to a bare sd-bus server
  Timings bus_ping;   // a Ping to the bus itself

  void Print(const char* title) const {
    Timings::PrintHeading(title);
    stats.Print("GetStats to the server");
    host_ping.Print("Ping to the server, sent behind it");
    host_own.Print("  the server's own time for GetStats");
    bare_ping.Print("Ping to a bare sd-bus server");
    bus_ping.Print("Ping to the bus");
  }
};

// Where the quiet client's GetStats go: the host's FileHost object, or the
// bare server standing in for it.
struct StatsTarget {
  std::string destination;
  std::string path;
  std::string user_id;
  std::vector<uint8_t> frame;
  std::string key;  // the answers' key; empty for the bare server, whose answers are not frames
};

// One call on its way: when it was answered, and the error it got.
struct AsyncCall {
  Clock::time_point answered;
  bool done = false;
  std::string error;
  std::vector<uint8_t> frame;  // a GetStats answer's frame

  static int OnReply(sd_bus_message* reply, void* call, sd_bus_error*) {
    auto* self = static_cast<AsyncCall*>(call);
    self->answered = Clock::now();
    self->done = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      self->error = std::string(error->name) + ": " + (error->message != nullptr ? error->message : "");
      return 0;
    }
    int written = 0;
    const void* frame = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_basic(reply, 'b', &written) >= 0 &&
        sd_bus_message_read_array(reply, 'y', &frame, &size) >= 0) {
      self->frame.assign(static_cast<const uint8_t*>(frame), static_cast<const uint8_t*>(frame) + size);
    }
    return 0;
  }
};

// Times a Ping (org.freedesktop.DBus.Peer) to `destination`.
inline void TimePing(sd_bus* bus, const char* destination, Timings* timings) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  Clock::time_point start = Clock::now();
  int r = sd_bus_call_method(bus, destination, "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
  std::string why = r >= 0 ? "" : error.name != nullptr ? error.name : "errno " + std::to_string(-r);
  timings->Add(start, Clock::now(), r >= 0 ? nullptr : why.c_str());
  sd_bus_error_free(&error);
}

// One round of the quiet client: GetStats with a Ping to the same server
// right behind it on the same connection (a bus thread answers the Ping as
// soon as it reads it, so the GetStats answer's lag behind the Ping's is the
// server's own time for it), then Pings to a bare server and to the bus.
inline void MeasureRound(sd_bus* bus, const StatsTarget& target, const std::string& bare, QuietTimings* timings) {
  AsyncCall stats, ping;
  sd_bus_message* call =
      FileHostCall(bus, target.destination.c_str(), target.path.c_str(), "GetStats", target.user_id, target.frame);
  int r = call != nullptr ? 0 : -ENOMEM;
  Clock::time_point start = Clock::now();
  if (r >= 0) r = sd_bus_call_async(bus, nullptr, call, &AsyncCall::OnReply, &stats, 0);
  if (r >= 0) {
    r = sd_bus_call_method_async(bus, nullptr, target.destination.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                 &AsyncCall::OnReply, &ping, "");
  }
  sd_bus_message_unref(call);
  while (r >= 0 && !(stats.done && ping.done)) {
    r = sd_bus_process(bus, nullptr);
    if (r == 0) r = sd_bus_wait(bus, UINT64_MAX);
  }
  if (r < 0) {
    std::fprintf(stderr, "the quiet client's calls failed: %s\n", std::strerror(-r));
    std::exit(1);
  }
  if (stats.error.empty() && !target.key.empty() &&
      testing_frames::ReadAnswer(stats.frame, target.key).header_status != 0) {
    stats.error = "an answer that is not 0";
  }
  timings->stats.Add(start, stats.answered, stats.error.empty() ? nullptr : stats.error.c_str());
  timings->host_ping.Add(start, ping.answered, ping.error.empty() ? nullptr : ping.error.c_str());
  timings->host_own.Add(std::min(ping.answered, stats.answered), stats.answered, nullptr);
  if (!bare.empty()) TimePing(bus, bare.c_str(), &timings->bare_ping);
  TimePing(bus, "org.freedesktop.DBus", &timings->bus_ping);
}

// The quiet client's GetStats to the host, as `connection`'s logged-in user.
inline StatsTarget HostStats(FileHostConnection& connection) {
  const testing_frames::ClientSession& session = connection.client.session();
  return {testing_bus::kServiceName, connection.file_host, connection.client.user_id(),
          testing_frames::RequestFrame(testing_frames::PayloadXml(session, ""), session.key), session.key};
}

// Measures rounds every 10 ms until `done` says stop.
inline void MeasureUntil(sd_bus* bus, const StatsTarget& target, const std::string& bare,
                         const std::function<bool()>& done, QuietTimings* timings) {
  while (!done()) {
    MeasureRound(bus, target, bare, timings);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace host_load

#endif  // BENCH_HOST_LOAD_SUPPORT_H_
