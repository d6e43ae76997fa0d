// The built host under load on a bus, in one of three runs:
// - mix (the default): 64 clients, each on a bus connection of its own and
//   logged in as a user of its own, run a mix of small uploads, downloads,
//   listings and GetStats for a fixed time, twice. Prints requests per second,
//   the latency of each kind of request and the host's memory before the load,
//   after the first run and after the second.
// - noisy: 64 clients, each in a process of its own, send 31 MiB UploadPiece
//   calls for a fixed time while one more client asks for GetStats every 10
//   ms. Prints that client's latency and refused calls beside Pings it sends
//   meanwhile to the host (answered on the host's bus thread), to a bare
//   sd-bus server and to the bus itself, and how many large calls the host
//   and the bus refused.
// - texts: 32 clients at once send a GetStats whose text is 26.7 MiB of empty
//   elements. Prints the host's peak memory and its memory after.
// Usage: host_load_bench [mix|noisy|texts] [SECONDS per run] [--address=BUS]
//                        [--program=ZAVSERVE] [--texts=N] [--noisy-uids=FIRST]
//   SECONDS: default 60 (mix), 30 (noisy). --address: the bus (default a
//   private dbus-daemon); --program: the host program (default the one built
//   here); --texts: how many large texts at once (default 32); --noisy-uids:
//   run noisy client i as uid FIRST + i (needs root, and a bus named by
//   --address that lets every user connect: a dbus-broker started with a
//   configuration that includes session.conf and adds <allow user="*"/> to the
//   default policy, its socket writable by all; dbus-daemon drops callers
//   whose uid has no passwd entry).
//
// The mix's users are sync users, each alone in a group of its own: a file
// uploaded again keeps at most two versions and nobody is queued anything,
// so the stored data stays the same size from run to run.
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/zav_serve_lib.h"
#include "testing/bare_bus_server.h"
#include "testing/bench_support.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/running_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_frames::Answer;
using testing_frames::BusFileHostClient;
using testing_frames::FileHostConnection;

constexpr int kClients = 64;
constexpr int kFilesPerClient = 8;
constexpr size_t kPiece = 4096;

enum Kind {
  kUploadPiece,
  kUploadFinalize,
  kDownloadInitialize,
  kDownloadPiece,
  kGetFileInfo,
  kGetStats,
  kKinds
};
constexpr const char* kKindNames[kKinds] = {"UploadPiece",   "UploadFinalize", "DownloadInitialize",
                                            "DownloadPiece", "GetFileInfo",    "GetStats"};

// Each request's latency in microseconds, by kind, and the requests not answered 0.
struct Latencies {
  std::vector<uint32_t> micros[kKinds];
  uint64_t failed = 0;

  void Add(const Latencies& other) {
    for (int k = 0; k < kKinds; ++k)
      micros[k].insert(micros[k].end(), other.micros[k].begin(), other.micros[k].end());
    failed += other.failed;
  }
};

// One client: its connection, its user, the latest version of each of its files.
struct Client {
  std::unique_ptr<FileHostConnection> connection;
  std::string name;
  std::vector<std::string> fids;
  std::mt19937 random;
};

std::string FileName(int file) { return "folder\\file " + std::to_string(file) + ".bin"; }

// Times one request; a failed one counts as failed.
template <class Request>
Answer Timed(Latencies* latencies, Kind kind, Request&& request) {
  Clock::time_point start = Clock::now();
  Answer answer = request();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  latencies->micros[kind].push_back(static_cast<uint32_t>(micros));
  bool ok = answer.header_status == 0 && answer["status"] == "0";
  if (!ok) ++latencies->failed;
  return answer;
}

// A file of 1 to 8 KiB (one or two pieces) uploaded over one of the client's files.
void Upload(Client& client, int file, Latencies* latencies) {
  BusFileHostClient& bus = client.connection->client;
  std::string bytes(1024 + client.random() % (7 * 1024), '\0');
  for (char& byte : bytes) byte = static_cast<char>(client.random());
  std::string fid;
  int64_t pieces = 0;
  for (size_t at = 0; at < bytes.size(); at += kPiece, ++pieces) {
    std::string_view piece = std::string_view(bytes).substr(at, kPiece);
    Answer answer = Timed(latencies, kUploadPiece, [&] {
      return bus.UploadPiece(FileName(file), fid, pieces,
                             {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
    });
    if (answer.header_status != 0) return;
    fid = answer["fid"];
  }
  Answer done = Timed(latencies, kUploadFinalize, [&] {
    return bus.UploadFinalize(FileName(file), fid, static_cast<int64_t>(bytes.size()), pieces);
  });
  if (done.header_status == 0) client.fids[file] = done["fid"];
}

void Download(Client& client, int file, Latencies* latencies) {
  BusFileHostClient& bus = client.connection->client;
  const std::string& fid = client.fids[file];
  Answer initialize = Timed(latencies, kDownloadInitialize, [&] {
    return bus.DownloadInitialize(FileName(file), "c", "<version><fid>" + fid + "</fid></version>");
  });
  if (initialize.header_status != 0) return;
  int64_t pieces = initialize.Number("totalpieces");
  for (int64_t index = 0; index < pieces; ++index) {
    Timed(latencies, kDownloadPiece, [&] { return bus.DownloadPiece(FileName(file), fid, index); });
  }
}

// Runs the mix on every client until `seconds` have passed.
Latencies Run(std::vector<Client>& clients, int seconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<Latencies> per_client(clients.size());
  std::vector<std::thread> threads;
  for (size_t c = 0; c < clients.size(); ++c) {
    threads.emplace_back([&, c] {
      Client& client = clients[c];
      Latencies* latencies = &per_client[c];
      while (Clock::now() < deadline) {
        int file = static_cast<int>(client.random() % kFilesPerClient);
        switch (client.random() % 4) {
          case 0:
            Upload(client, file, latencies);
            break;
          case 1:
            Download(client, file, latencies);
            break;
          case 2:
            Timed(latencies, kGetFileInfo, [&] {
              return client.connection->client.Request("GetFileInfo",
                                                       "<folder>folder</folder><index>0</index>");
            });
            break;
          default:
            Timed(latencies, kGetStats, [&] { return client.connection->client.Request("GetStats", ""); });
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Latencies all;
  for (const Latencies& latencies : per_client) all.Add(latencies);
  return all;
}

// Logs every client in (activating its account) and uploads each of its files once.
bool Prepare(RunningHost& host, const std::string& host_id, std::vector<Client>& clients) {
  testing_bus::BusAdmin admin(host.admin());
  std::string storage = host.root() + "/storage";
  std::vector<std::string> ids;
  for (int c = 0; c < kClients; ++c) {
    std::string name = "user " + std::to_string(c);
    std::string group = admin.AddSyncGroup("group " + std::to_string(c), storage);
    std::string id = admin.AddUser({name, "ACT-" + std::to_string(c), storage, UT_Sync, group});
    if (group.empty() || id.empty()) return false;
    clients.push_back({std::make_unique<FileHostConnection>(host.address(), id), name,
                       std::vector<std::string>(kFilesPerClient), std::mt19937(c)});
  }
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Client& client = clients[c];
      Answer login = client.connection->client.Login(host_id, client.name, client.name + "'s secret",
                                                     "ACT-" + std::to_string(c));
      if (login.header_status != 0) return void(++failed);
      Latencies ignored;
      for (int file = 0; file < kFilesPerClient; ++file) Upload(client, file, &ignored);
      if (ignored.failed != 0) ++failed;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed == 0;
}

// VmRSS and VmHWM of the process in kB, as its status file shows them.
struct Memory {
  long rss = -1;
  long peak = -1;
};

Memory ReadMemory(pid_t pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory.rss = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) memory.peak = std::atol(line.c_str() + 6);
  }
  return memory;
}

double Percentile(std::vector<uint32_t> micros, double fraction) {
  if (micros.empty()) return 0;
  size_t at = std::min(micros.size() - 1, static_cast<size_t>(fraction * static_cast<double>(micros.size())));
  std::nth_element(micros.begin(), micros.begin() + static_cast<long>(at), micros.end());
  return micros[at] / 1000.0;
}

void PrintRow(const char* name, const std::vector<uint32_t>& first, const std::vector<uint32_t>& second) {
  std::printf("%-20s", name);
  for (const std::vector<uint32_t>* micros : {&first, &second}) {
    std::printf(" %10zu %8.2f %8.2f   ", micros->size(), Percentile(*micros, 0.50),
                Percentile(*micros, 0.99));
  }
  std::printf("\n");
}

struct Options {
  std::string mode = "mix";
  int seconds = 0;  // 0: the mode's default
  std::string address;
  std::string program = ZAVSERVE_PROGRAM;
  int texts = 32;
  std::optional<uid_t> noisy_uid;  // the first noisy client's uid; none: this process's
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "mix" || argument == "noisy" || argument == "texts") {
      options.mode = argument;
    } else if (const char* text = OptionValue(argv[i], "address")) {
      options.address = text;
    } else if (const char* text = OptionValue(argv[i], "program")) {
      options.program = text;
    } else if (const char* text = OptionValue(argv[i], "texts")) {
      options.texts = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "noisy-uids")) {
      if (std::atoi(text) <= 0) return std::nullopt;
      options.noisy_uid = static_cast<uid_t>(std::atoi(text));
    } else if (std::atoi(argument.c_str()) > 0) {
      options.seconds = std::atoi(argument.c_str());
    } else {
      return std::nullopt;
    }
  }
  if (options.texts <= 0 || (options.noisy_uid && options.address.empty())) return std::nullopt;
  return options;
}

int RunMix(RunningHost& host, const std::string& host_id, int seconds) {
  std::vector<Client> clients;
  if (!Prepare(host, host_id, clients)) {
    std::fprintf(stderr, "the clients could not log in and upload; see %s\n", host.output_path().c_str());
    return 1;
  }
  Memory before = ReadMemory(host.pid());
  Latencies runs[2];
  Memory after[2];
  for (int run = 0; run < 2; ++run) {
    runs[run] = Run(clients, seconds);
    after[run] = ReadMemory(host.pid());
  }

  std::printf("%d clients, %d s per run, pieces of %zu bytes, files of 1-8 KiB\n\n", kClients, seconds,
              kPiece);
  std::printf("%-20s", "");
  for (const char* run : {"run 1", "run 2"}) std::printf(" %10s %8s %8s   ", run, "", "");
  std::printf("\n%-20s", "request");
  for (int run = 0; run < 2; ++run) std::printf(" %10s %8s %8s   ", "count", "p50 ms", "p99 ms");
  std::printf("\n");
  for (int k = 0; k < kKinds; ++k) PrintRow(kKindNames[k], runs[0].micros[k], runs[1].micros[k]);
  std::vector<uint32_t> all[2];
  for (int run = 0; run < 2; ++run) {
    for (const std::vector<uint32_t>& micros : runs[run].micros)
      all[run].insert(all[run].end(), micros.begin(), micros.end());
  }
  PrintRow("all", all[0], all[1]);
  std::printf("%-20s", "requests/s");
  for (int run = 0; run < 2; ++run)
    std::printf(" %10.0f %20s", static_cast<double>(all[run].size()) / seconds, "");
  std::printf("\n%-20s", "failed requests");
  for (int run = 0; run < 2; ++run)
    std::printf(" %10llu %20s", static_cast<unsigned long long>(runs[run].failed), "");
  std::printf("\n\n%-20s %10s %10s\n", "host memory (kB)", "VmRSS", "VmHWM");
  std::printf("%-20s %10ld %10ld\n", "before the load", before.rss, before.peak);
  std::printf("%-20s %10ld %10ld\n", "after run 1", after[0].rss, after[0].peak);
  std::printf("%-20s %10ld %10ld\n", "after run 2", after[1].rss, after[1].peak);
  return runs[0].failed + runs[1].failed == 0 ? 0 : 1;
}

// Adds `count` archive users; their ids, empty when one could not be added.
std::vector<std::string> AddUsers(RunningHost& host, int count, const char* prefix) {
  testing_bus::BusAdmin admin(host.admin());
  std::vector<std::string> ids;
  for (int c = 0; c < count; ++c) {
    std::string name = prefix + std::to_string(c);
    ids.push_back(admin.AddUser({name, "ACT-" + name, host.root() + "/storage", UT_Archive, ""}));
    if (ids.back().empty()) return {};
  }
  return ids;
}

bool LogIn(testing_frames::BusFileHostClient& client, const std::string& host_id, const std::string& name) {
  return client.Login(host_id, name, "secret", "ACT-" + name).header_status == 0;
}

// Logs in `count` archive users, each on a connection of its own; empty when one could not.
std::vector<std::unique_ptr<FileHostConnection>> LogInUsers(RunningHost& host, const std::string& host_id,
                                                            int count, const char* prefix) {
  std::vector<std::string> ids = AddUsers(host, count, prefix);
  std::vector<std::unique_ptr<FileHostConnection>> connections;
  for (size_t c = 0; c < ids.size(); ++c) {
    connections.push_back(std::make_unique<FileHostConnection>(host.address(), ids[c]));
    if (!LogIn(connections.back()->client, host_id, prefix + std::to_string(c))) return {};
  }
  return connections;
}

// The host's refusal past its bound names the bytes it held; another refusal is the bus's.
constexpr char kHostRefusal[] = "The host holds ";

// What one noisy client counted, written back to the bench through a pipe.
struct NoisyCounts {
  uint64_t answered = 0;
  uint64_t host_refused = 0;
  uint64_t bus_refused = 0;
  uint64_t least_held = UINT64_MAX;  // the least the host held when it refused
  char bus_error[200] = {};          // the bus's first refusal
};

// One noisy client in a process of its own, as `uid` when given (the bus
// keeps its quotas per uid, and real clients come as users of their own):
// logs in, says so with one byte on `out`, waits for the deadline on `start`,
// sends the piece again and again until then and writes its counts on `out`.
[[noreturn]] void RunNoisyClient(const std::string& address, const std::string& host_id, const std::string& user_id,
                                 const std::string& name, std::optional<uid_t> uid, std::span<const uint8_t> piece,
                                 int start, int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(100);
  FileHostConnection connection(address, user_id);
  testing_frames::BusFileHostClient& client = connection.client;
  char logged_in = LogIn(client, host_id, name) ? 1 : 0;
  if (!logged_in) {
    std::fprintf(stderr, "%s could not log in: %s %s\n", name.c_str(), client.bus_error().c_str(),
                 client.bus_error_message().c_str());
  }
  int64_t deadline_ns = 0;
  if (write(out, &logged_in, 1) != 1 || !logged_in || read(start, &deadline_ns, sizeof(deadline_ns)) != 8) _exit(1);
  Clock::time_point deadline{std::chrono::nanoseconds(deadline_ns)};
  NoisyCounts counts;
  std::string fid = client.UploadPiece("noise.bin", "", 0, piece.first(1))["fid"];
  // One frame serves every call, so the client's own work is the bus call.
  std::vector<uint8_t> frame = testing_frames::UploadPieceFrame(client.session(), "noise.bin", fid, 1, piece);
  while (Clock::now() < deadline) {
    if (client.Call("UploadPiece", user_id, 1, frame)) {
      ++counts.answered;
    } else if (client.bus_error_message().starts_with(kHostRefusal)) {
      ++counts.host_refused;
      uint64_t held = std::strtoull(client.bus_error_message().c_str() + sizeof(kHostRefusal) - 1, nullptr, 10);
      counts.least_held = std::min(counts.least_held, held);
    } else if (counts.bus_refused++ == 0) {
      std::snprintf(counts.bus_error, sizeof(counts.bus_error), "%s: %s", client.bus_error().c_str(),
                    client.bus_error_message().c_str());
    }
  }
  _exit(write(out, &counts, sizeof(counts)) == sizeof(counts) ? 0 : 1);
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
  void Print(const char* name) const {
    std::printf("%-40s %6zu %8.1f %8.1f %8.1f %8" PRIu64 "%s%s\n", name, micros.size(), Percentile(micros, 0.50),
                Percentile(micros, 0.99),
                micros.empty() ? 0.0 : *std::max_element(micros.begin(), micros.end()) / 1000.0, refused,
                last_error.empty() ? "" : "  last: ", last_error.c_str());
  }
};

// What the quiet client measures, round by round.
struct QuietTimings {
  Timings stats;        // GetStats to the host
  Timings host_ping;    // a Ping to the host sent right behind it
  Timings host_own;     // GetStats's answer after the Ping's: the host's own time
  Timings bare_ping;    // a Ping to a bare sd-bus server
  Timings bus_ping;     // a Ping to the bus itself

  void Print(const char* title) const {
    std::printf("%-40s %6s %8s %8s %8s %8s\n", title, "calls", "p50 ms", "p99 ms", "max ms", "refused");
    stats.Print("GetStats to the host");
    host_ping.Print("Ping to the host, sent behind it");
    host_own.Print("  the host's own time for GetStats");
    bare_ping.Print("Ping to a bare sd-bus server");
    bus_ping.Print("Ping to the bus");
  }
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
void TimePing(sd_bus* bus, const char* destination, Timings* timings) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  Clock::time_point start = Clock::now();
  int r = sd_bus_call_method(bus, destination, "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
  std::string why = r >= 0 ? "" : error.name != nullptr ? error.name : "errno " + std::to_string(-r);
  timings->Add(start, Clock::now(), r >= 0 ? nullptr : why.c_str());
  sd_bus_error_free(&error);
}

// One round of the quiet client: GetStats with a Ping to the host right
// behind it on the same connection (the host's bus thread answers the Ping
// as soon as it reads it, so the GetStats answer's lag behind the Ping's is
// the host's own time for it), then Pings to a bare server and to the bus.
void MeasureRound(FileHostConnection& quiet, const std::vector<uint8_t>& stats_frame, const std::string& bare,
                  QuietTimings* timings) {
  sd_bus* bus = quiet.bus.get();
  AsyncCall stats, ping;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, testing_bus::kServiceName, quiet.file_host.c_str(),
                                         testing_bus::kFileHostInterface, "GetStats");
  if (r >= 0) r = sd_bus_message_append(call, "si", quiet.client.user_id().c_str(), 1);
  if (r >= 0) r = sd_bus_message_append_array(call, 'y', stats_frame.data(), stats_frame.size());
  Clock::time_point start = Clock::now();
  if (r >= 0) r = sd_bus_call_async(bus, nullptr, call, &AsyncCall::OnReply, &stats, 0);
  if (r >= 0) {
    r = sd_bus_call_method_async(bus, nullptr, testing_bus::kServiceName, "/", "org.freedesktop.DBus.Peer", "Ping",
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
  if (stats.error.empty() && testing_frames::ReadAnswer(stats.frame, quiet.client.session().key).header_status != 0) {
    stats.error = "an answer that is not 0";
  }
  timings->stats.Add(start, stats.answered, stats.error.empty() ? nullptr : stats.error.c_str());
  timings->host_ping.Add(start, ping.answered, ping.error.empty() ? nullptr : ping.error.c_str());
  timings->host_own.Add(std::min(ping.answered, stats.answered), stats.answered, nullptr);
  TimePing(bus, bare.c_str(), &timings->bare_ping);
  TimePing(bus, "org.freedesktop.DBus", &timings->bus_ping);
}

int RunNoisy(RunningHost& host, const std::string& host_id, int seconds, std::optional<uid_t> first_uid) {
  constexpr int kNoisy = 64;
  constexpr size_t kLargePiece = size_t{31} << 20;
  std::vector<std::string> noisy_ids = AddUsers(host, kNoisy, "noisy ");
  std::vector<std::unique_ptr<FileHostConnection>> quiet = LogInUsers(host, host_id, 1, "quiet ");
  if (noisy_ids.empty() || quiet.empty()) {
    std::fprintf(stderr, "the clients could not be added or log in; see %s\n", host.output_path().c_str());
    return 1;
  }
  // The noisy clients are forked before this process starts any thread.
  std::vector<uint8_t> piece(kLargePiece, 0x3C);
  int start[2];
  if (pipe(start) != 0) return 1;
  std::vector<pid_t> children;
  std::vector<int> outs;
  for (int c = 0; c < kNoisy; ++c) {
    int out[2];
    if (pipe(out) != 0) return 1;
    pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      std::optional<uid_t> uid;
      if (first_uid) uid = *first_uid + c;
      RunNoisyClient(host.address(), host_id, noisy_ids[c], "noisy " + std::to_string(c), uid, piece, start[0],
                     out[1]);
    }
    close(out[1]);
    children.push_back(child);
    outs.push_back(out[0]);
  }
  close(start[0]);
  bool logged_in = true;
  for (int out : outs) {
    char flag = 0;
    logged_in = read(out, &flag, 1) == 1 && flag == 1 && logged_in;
  }
  BareBusServer bare(host.address());
  FileHostConnection& quiet_client = *quiet[0];
  const testing_frames::ClientSession& session = quiet_client.client.session();
  std::vector<uint8_t> stats_frame = testing_frames::RequestFrame(testing_frames::PayloadXml(session, ""), session.key);
  QuietTimings idle, loaded;
  for (int round = 0; logged_in && round < 100; ++round) {
    MeasureRound(quiet_client, stats_frame, bare.name(), &idle);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int64_t deadline_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  for (int c = 0; c < kNoisy && logged_in; ++c) {
    logged_in = write(start[1], &deadline_ns, sizeof(deadline_ns)) == sizeof(deadline_ns);
  }
  close(start[1]);
  while (logged_in && Clock::now() < deadline) {
    MeasureRound(quiet_client, stats_frame, bare.name(), &loaded);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  NoisyCounts all;
  std::string bus_error;
  for (int out : outs) {
    NoisyCounts counts;
    if (read(out, &counts, sizeof(counts)) != sizeof(counts)) {
      logged_in = false;
    } else {
      all.answered += counts.answered;
      all.host_refused += counts.host_refused;
      all.bus_refused += counts.bus_refused;
      all.least_held = std::min(all.least_held, counts.least_held);
      if (bus_error.empty()) bus_error = counts.bus_error;
    }
    close(out);
  }
  for (pid_t child : children) waitpid(child, nullptr, 0);
  if (!logged_in) {
    std::fprintf(stderr, "a noisy client could not log in or report; see %s\n", host.output_path().c_str());
    return 1;
  }
  Memory memory = ReadMemory(host.pid());

  std::printf("noisy neighbour: %d clients (%s) sending %zu MiB UploadPiece calls for %d s, one client's GetStats "
              "every 10 ms\n\n",
              kNoisy, first_uid ? ("uids " + std::to_string(*first_uid) + "+").c_str() : "one uid",
              kLargePiece >> 20, seconds);
  idle.Print("before the noise (100 rounds)");
  std::printf("\n");
  loaded.Print("under the noise");
  std::printf("aim: GetStats p99 < 100 ms, none refused\n\n");
  std::printf("31 MiB pieces: %" PRIu64 " answered (%.0f MB/s), %" PRIu64 " refused by the host, %" PRIu64
              " refused by the bus\n",
              all.answered, all.answered * static_cast<double>(kLargePiece) / seconds / 1e6, all.host_refused,
              all.bus_refused);
  if (all.host_refused > 0) {
    std::printf("the host refused while holding at least %.1f MiB (its bound: MaxUnansweredBytes)\n",
                all.least_held / 1048576.0);
  }
  if (!bus_error.empty()) std::printf("bus refusal: %s\n", bus_error.c_str());
  std::printf("host memory after: VmRSS %ld kB, VmHWM %ld kB\n", memory.rss, memory.peak);
  return 0;
}

int RunTexts(RunningHost& host, const std::string& host_id, int texts) {
  std::vector<std::unique_ptr<FileHostConnection>> users = LogInUsers(host, host_id, 1, "texts ");
  if (users.empty()) {
    std::fprintf(stderr, "the client could not log in; see %s\n", host.output_path().c_str());
    return 1;
  }
  // One session on many connections: one frame serves every call.
  const testing_frames::ClientSession& session = users[0]->client.session();
  std::string elements;
  for (int i = 0; i < 3'500'000; ++i) elements += "<a/>";
  std::vector<uint8_t> frame = testing_frames::RequestFrame(testing_frames::PayloadXml(session, elements), session.key);
  elements.clear();
  elements.shrink_to_fit();
  std::vector<std::unique_ptr<FileHostConnection>> connections;
  for (int c = 0; c < texts; ++c) {
    connections.push_back(std::make_unique<FileHostConnection>(host.address(), users[0]->client.user_id()));
  }
  Memory idle = ReadMemory(host.pid());
  std::vector<std::string> outcomes(texts);
  std::vector<std::thread> threads;
  for (int c = 0; c < texts; ++c) {
    threads.emplace_back([&, c] {
      testing_frames::BusFileHostClient& client = connections[c]->client;
      std::optional<testing_frames::RawReply> reply = client.Call("GetStats", client.user_id(), 1, frame);
      if (reply) {
        outcomes[c] = "answered " + std::to_string(testing_frames::ReadAnswer(reply->frame, session.key).header_status);
      } else {
        outcomes[c] = client.bus_error() + (client.bus_error_message().starts_with(kHostRefusal) ? " (by the host)"
                                                                                                 : " (by the bus)");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Memory after = ReadMemory(host.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Memory later = ReadMemory(host.pid());

  std::printf("%d GetStats at once, each a text of %.1f MiB (3.5 million empty elements)\n", texts,
              (frame.size() - 12) / 1048576.0);
  std::sort(outcomes.begin(), outcomes.end());
  for (size_t at = 0; at < outcomes.size();) {
    size_t end = at;
    while (end < outcomes.size() && outcomes[end] == outcomes[at]) ++end;
    std::printf("  %zu x %s\n", end - at, outcomes[at].c_str());
    at = end;
  }
  std::printf("host memory (kB)       VmRSS      VmHWM\n");
  std::printf("idle               %9ld  %9ld\n", idle.rss, idle.peak);
  std::printf("just after         %9ld  %9ld  (target: peak < 524288)\n", after.rss, after.peak);
  std::printf("3 s after          %9ld  %9ld  (target: near idle)\n", later.rss, later.peak);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [mix|noisy|texts] [SECONDS per run] [--address=BUS] [--program=ZAVSERVE] [--texts=N]\n"
                 "          [--noisy-uids=FIRST]\n",
                 argv[0]);
    return 2;
  }
  RunningHost host(options->program, options->address);
  std::string host_id = host.StartRegistered();
  if (host_id.empty()) {
    std::fprintf(stderr, "the host did not start; see %s\n", host.output_path().c_str());
    return 1;
  }
  std::printf("%s on %s; load average %s\n", options->program.c_str(), BusProgram(host.address()).c_str(),
              LoadAverage().c_str());
  int result = options->mode == "noisy"   ? RunNoisy(host, host_id, options->seconds > 0 ? options->seconds : 30,
                                                             options->noisy_uid)
               : options->mode == "texts" ? RunTexts(host, host_id, options->texts)
                                          : RunMix(host, host_id, options->seconds > 0 ? options->seconds : 60);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  int status = host.Terminate();
  if (status != 0) std::fprintf(stderr, "the host exited with %d\n", status);
  return result == 0 && status == 0 ? 0 : 1;
}
