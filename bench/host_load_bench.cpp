// The built host under load on a private dbus-daemon: 64 clients, each on a
// bus connection of its own and logged in as a user of its own, run a mix of
// small uploads, downloads, listings and GetStats for a fixed time, twice.
// Prints requests per second, the latency of each kind of request and the
// host's memory before the load, after the first run and after the second.
// Usage: host_load_bench [SECONDS per run]; default 60.
//
// The users are sync users, each alone in a group of its own: a file
// uploaded again keeps at most two versions and nobody is queued anything,
// so the stored data stays the same size from run to run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/zav_serve_lib.h"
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

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [SECONDS per run]\n", argv[0]);
    return 2;
  }
  RunningHost host(ZAVSERVE_PROGRAM);
  std::string host_id = host.StartRegistered();
  std::vector<Client> clients;
  if (host_id.empty() || !Prepare(host, host_id, clients)) {
    std::fprintf(stderr, "the host did not start or the clients could not log in and upload; see %s\n",
                 host.output_path().c_str());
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
  int status = host.Terminate();
  if (status != 0) std::fprintf(stderr, "the host exited with %d\n", status);
  return runs[0].failed + runs[1].failed == 0 && status == 0 ? 0 : 1;
}
