// The built host under load on a bus configured as a system bus is (messages
// up to 32 MiB), in one of these runs:
// - mix (the default): 64 clients, each on a bus connection of its own and
//   logged in as a user of its own, run a mix of small uploads, downloads,
//   listings and GetStats for a fixed time, twice. Prints requests per second,
//   the latency of each kind of request and the host's memory before the load,
//   after the first run and after the second.
// - noisy: CLIENTS (default 64) clients, each in a process of its own, keep
//   IN_FLIGHT (default 1) UploadPiece calls of 31 MiB going for a fixed time
//   (or CALLS calls each) while one more client asks for GetStats every 10
//   ms, until every client has its answers; then the same noise
//   goes to a bare sd-bus server, the control. Prints that client's latency
//   and refused calls beside Pings it sends meanwhile to the server (answered
//   on its bus thread), to a bare sd-bus server and to the bus itself, and
//   how many large calls the server and the bus refused.
// - texts: 32 clients at once send a GetStats whose text is 26.7 MiB of empty
//   elements. Prints the host's peak memory and its memory after.
// - echo, sync, answers-pieces, answers-echo, trained, caps: one client's worth of harm
//   each (bench/host_bounds_runs.h).
// - starved, queued, stopped: calls that wait for room for their answers
//   (bench/host_wait_runs.h).
// Usage: host_load_bench [mix|noisy|texts|echo|sync|answers-pieces|answers-echo|trained|caps|
//                         starved|queued|stopped]
//                        [SECONDS per run] [--address=BUS] [--program=ZAVSERVE]
//                        [--texts=N] [--clients=N] [--in-flight=N] [--calls=N] [--searches=N]
//                        [--noisy-uids=FIRST]
//   SECONDS: default 60 (mix, starved), 30 (noisy), 20 (answers). --address: the bus
//   (default a private dbus-daemon); --program: the host program (default the
//   one built here); --texts: how many large texts at once (default 32);
//   --searches: how many history searches caps opens (default 2,500,000);
//   --noisy-uids: run noisy client i as uid FIRST + i (needs root, and a bus
//   named by --address that lets every user connect: a dbus-broker started
//   with a configuration that includes session.conf and adds <allow
//   user="*"/> to the default policy, its socket writable by all;
//   dbus-daemon drops callers whose uid has no passwd entry).
//
// The mix's users are sync users, each alone in a group of its own: a file
// uploaded again keeps at most two versions and nobody is queued anything,
// so the stored data stays the same size from run to run.
#include <grp.h>
#include <sys/prctl.h>
#include <poll.h>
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

#include "bench/host_bounds_runs.h"
#include "bench/host_load_support.h"
#include "bench/host_wait_runs.h"
#include "interfaces/zav_serve_lib.h"
#include "testing/bare_bus_server.h"
#include "testing/bench_support.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/running_host.h"

namespace {

using namespace host_load;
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
  int clients = 64;
  int in_flight = 1;
  int calls = 0;
  int searches = 2'500'000;
  std::optional<uid_t> noisy_uid;  // the first noisy client's uid; none: this process's
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "mix" || argument == "noisy" || argument == "texts" || argument == "echo" ||
        argument == "sync" || argument == "answers-pieces" || argument == "answers-echo" || argument == "trained" ||
        argument == "caps" || argument == "starved" || argument == "queued" || argument == "stopped") {
      options.mode = argument;
    } else if (const char* text = OptionValue(argv[i], "address")) {
      options.address = text;
    } else if (const char* text = OptionValue(argv[i], "program")) {
      options.program = text;
    } else if (const char* text = OptionValue(argv[i], "texts")) {
      options.texts = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "clients")) {
      options.clients = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "in-flight")) {
      options.in_flight = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "calls")) {
      options.calls = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "searches")) {
      options.searches = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "noisy-uids")) {
      if (std::atoi(text) <= 0) return std::nullopt;
      options.noisy_uid = static_cast<uid_t>(std::atoi(text));
    } else if (std::atoi(argument.c_str()) > 0) {
      options.seconds = std::atoi(argument.c_str());
    } else {
      return std::nullopt;
    }
  }
  if (options.texts <= 0 || options.clients <= 0 || options.in_flight <= 0 || options.calls < 0 || options.searches <= 0 ||
      (options.noisy_uid && options.address.empty())) {
    return std::nullopt;
  }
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

// One phase of the noise, written to every noisy client: until when, how
// many calls (0: any number), and where they go. An empty destination ends
// the client.
struct NoisePhase {
  int64_t deadline_ns = 0;
  int calls = 0;
  char destination[128] = {};
  char path[128] = {};
};

// One noisy client in a process of its own, as `uid` when given (the bus
// keeps its quotas per uid, and real clients come as users of their own):
// logs in, says so with one byte on `out`, then for each phase read from
// `start` keeps `in_flight` calls of the piece going to the phase's server
// until its deadline or its number of calls and writes its counts on `out`.
[[noreturn]] void RunNoisyClient(const std::string& address, const std::string& host_id, const std::string& user_id,
                                 const std::string& name, std::optional<uid_t> uid, std::span<const uint8_t> piece,
                                 int in_flight, int start, int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(100);
  FileHostConnection connection(address, user_id);
  testing_frames::BusFileHostClient& client = connection.client;
  char logged_in = LogIn(client, host_id, name) ? 1 : 0;
  if (!logged_in) {
    std::fprintf(stderr, "%s could not log in: %s %s\n", name.c_str(), client.bus_error().c_str(),
                 client.bus_error_message().c_str());
  }
  if (write(out, &logged_in, 1) != 1 || !logged_in) _exit(1);
  std::string fid = client.UploadPiece("noise.bin", "", 0, piece.first(1))["fid"];
  // One frame serves every call, so the client's own work is the bus call.
  std::vector<uint8_t> frame = testing_frames::UploadPieceFrame(client.session(), "noise.bin", fid, 1, piece);
  NoisePhase phase;
  while (read(start, &phase, sizeof(phase)) == sizeof(phase) && phase.destination[0] != '\0') {
    Clock::time_point deadline{std::chrono::nanoseconds(phase.deadline_ns)};
    int made = 0;
    CallPipeline calls(connection.bus.get(), [&](sd_bus* bus) -> sd_bus_message* {
      if (phase.calls != 0 && made++ >= phase.calls) return nullptr;
      return FileHostCall(bus, phase.destination, phase.path, "UploadPiece", user_id, frame);
    });
    CallCounts counts = calls.Run(in_flight, deadline);
    if (write(out, &counts, sizeof(counts)) != sizeof(counts)) _exit(1);
  }
  _exit(0);
}

// The noise against one server while the quiet client measures.
struct NoiseFigures {
  QuietTimings quiet;
  CallCounts pieces;
  Memory host;
  double seconds = 0;  // until the last noisy client had its answers
};

// Runs one phase: the noisy clients call `destination` for `seconds` (or
// `calls` times each) while the quiet client's GetStats go to `stats`, until
// every noisy client has its answers.
std::optional<NoiseFigures> RunNoisePhase(const std::vector<int>& outs, int start, const std::string& destination,
                                          const std::string& path, FileHostConnection& quiet,
                                          const StatsTarget& stats, const std::string& bare, int seconds,
                                          int calls, pid_t host) {
  NoisePhase phase;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  phase.deadline_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  phase.calls = calls;
  std::snprintf(phase.destination, sizeof(phase.destination), "%s", destination.c_str());
  std::snprintf(phase.path, sizeof(phase.path), "%s", path.c_str());
  for (size_t c = 0; c < outs.size(); ++c) {
    if (write(start, &phase, sizeof(phase)) != sizeof(phase)) return std::nullopt;
  }
  NoiseFigures figures;
  size_t reported = 0;
  bool broken = false;
  std::vector<pollfd> waiting;
  for (int out : outs) waiting.push_back({out, POLLIN, 0});
  MeasureUntil(
      quiet.bus.get(), stats, bare,
      [&] {
        while (!broken && reported < outs.size() && poll(waiting.data(), waiting.size(), 0) > 0) {
          for (pollfd& out : waiting) {
            if (out.fd < 0 || out.revents == 0) continue;
            CallCounts counts;
            broken = broken || read(out.fd, &counts, sizeof(counts)) != sizeof(counts);
            figures.pieces.Add(counts);
            out.fd = -1;
            ++reported;
          }
        }
        return broken || reported == outs.size();
      },
      &figures.quiet);
  if (broken) return std::nullopt;
  figures.seconds = std::chrono::duration<double>(Clock::now() - (deadline - std::chrono::seconds(seconds))).count();
  figures.host = ReadMemory(host);
  return figures;
}

int RunNoisy(RunningHost& host, const std::string& host_id, int seconds, int clients, int in_flight, int calls,
             std::optional<uid_t> first_uid) {
  constexpr size_t kLargePiece = size_t{31} << 20;
  std::vector<std::string> noisy_ids = AddUsers(host, clients, "noisy ");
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
  for (int c = 0; c < clients; ++c) {
    int out[2];
    if (pipe(out) != 0) return 1;
    pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      close(start[1]);
      std::optional<uid_t> uid;
      if (first_uid) uid = *first_uid + c;
      RunNoisyClient(host.address(), host_id, noisy_ids[c], "noisy " + std::to_string(c), uid, piece, in_flight,
                     start[0], out[1]);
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
  StatsTarget host_stats = HostStats(quiet_client);
  StatsTarget bare_stats{bare.name(), BareBusServer::kPath, quiet_client.client.user_id(), host_stats.frame, ""};
  QuietTimings idle;
  for (int round = 0; logged_in && round < 100; ++round) {
    MeasureRound(quiet_client.bus.get(), host_stats, bare.name(), &idle);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The host, then the bare server under the same noise, with a pause for
  // the bus to drain between them.
  std::optional<NoiseFigures> at_host, at_bare;
  if (logged_in) {
    at_host = RunNoisePhase(outs, start[1], testing_bus::kServiceName, quiet_client.file_host, quiet_client,
                            host_stats, bare.name(), seconds, calls, host.pid());
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  if (at_host) {
    at_bare = RunNoisePhase(outs, start[1], bare.name(), BareBusServer::kPath, quiet_client, bare_stats, "",
                            seconds, calls, host.pid());
  }
  close(start[1]);
  for (int out : outs) close(out);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  if (!at_bare) {
    std::fprintf(stderr, "a noisy client could not log in or report; see %s\n", host.output_path().c_str());
    return 1;
  }

  std::string how_long = calls != 0 ? std::to_string(calls) + " calls each (at most " + std::to_string(seconds) + " s)"
                                    : std::to_string(seconds) + " s";
  std::printf("noisy neighbour: %d clients (%s) each keeping %d UploadPiece calls of %zu MiB in flight, %s, "
              "one client's GetStats every 10 ms; first to the host, then to a bare sd-bus server\n\n",
              clients, first_uid ? ("uids " + std::to_string(*first_uid) + "+").c_str() : "one uid", in_flight,
              kLargePiece >> 20, how_long.c_str());
  idle.Print("the host, before the noise (100 rounds)");
  std::printf("\n");
  at_host->quiet.Print("the host under the noise");
  std::printf("\n");
  at_bare->quiet.Print("the bare server under the noise");
  std::printf("aim: GetStats to the host none refused, p99 no worse than the bare server's\n\n");
  for (const auto& [name, figures] : {std::pair{"pieces to the host", &*at_host}, {"pieces to the bare server", &*at_bare}}) {
    std::printf("%.0f MB/s over %.0f s; ", figures->pieces.answered * static_cast<double>(kLargePiece) / figures->seconds / 1e6,
                figures->seconds);
    figures->pieces.Print(name);
  }
  std::printf("host memory after: VmRSS %ld kB, VmHWM %ld kB; on the bus: %s\n", at_bare->host.rss,
              at_bare->host.peak, HostOnBus(host.admin()) ? "yes" : "NO");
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
                 "usage: %s [mix|noisy|texts|echo|sync|answers-pieces|answers-echo|trained|caps|starved|queued|\n"
                 "          stopped] [SECONDS per run]\n"
                 "          [--address=BUS] [--program=ZAVSERVE] [--texts=N] [--clients=N] [--in-flight=N]\n"
                 "          [--calls=N] [--searches=N] [--noisy-uids=FIRST]\n",
                 argv[0]);
    return 2;
  }
  std::unique_ptr<PrivateBus> bus;
  if (options->address.empty()) {
    bus = std::make_unique<PrivateBus>("", kSystemBusMessageBytes);
    options->address = bus->address();
  }
  RunningHost host(options->program, options->address);
  std::string host_id = host.StartRegistered();
  if (host_id.empty()) {
    std::fprintf(stderr, "the host did not start; see %s\n", host.output_path().c_str());
    return 1;
  }
  std::printf("%s on %s; load average %s\n", options->program.c_str(), BusProgram(host.address()).c_str(),
              LoadAverage().c_str());
  const std::string& mode = options->mode;
  int seconds = options->seconds;
  int result = mode == "noisy"   ? RunNoisy(host, host_id, seconds > 0 ? seconds : 30, options->clients,
                                            options->in_flight, options->calls, options->noisy_uid)
               : mode == "texts" ? RunTexts(host, host_id, options->texts)
               : mode == "echo"  ? RunEcho(host, host_id)
               : mode == "sync"  ? RunSync(host, host_id)
               : mode == "caps"  ? RunCaps(host, options->searches)
               : mode == "trained" ? RunTrained(host, host_id)
               : mode == "starved" ? RunStarved(host, host_id, seconds > 0 ? seconds : 60)
               : mode == "queued"  ? RunQueued(host, host_id)
               : mode == "stopped" ? RunStopped(host, host_id)
               : mode.starts_with("answers-") ? RunAnswers(host, host_id, mode.substr(8), seconds > 0 ? seconds : 20)
                                              : RunMix(host, host_id, seconds > 0 ? seconds : 60);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  // A host that left the bus is ended by the bench, not by its signal.
  int status = host.running() && HostOnBus(host.admin()) ? host.Terminate() : (host.Kill(), 0);
  if (status != 0) std::fprintf(stderr, "the host exited with %d\n", status);
  return result == 0 && status == 0 ? 0 : 1;
}
