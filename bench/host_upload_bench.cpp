// The built host end to end beside a bare sd-bus pair on the same bus: one
// and four clients, each uploading a file in pieces (1 MiB unless told) and
// finalizing it
// (archive users on connections of their own), and the same request frames
// sent to a bare server that reads them and answers 64 bytes. Prints, per
// run, MB/s of both, their ratio with its target, the pieces alone and the
// host's longest finalize.
// Usage: host_upload_bench [--address=BUS] [--program=ZAVSERVE] [--mib=N] [--piece-kib=N] [--runs=N]
//   --address: the bus (default: a private dbus-daemon); a dbus-broker comes
//              from shared/tools/dbus-broker-session.sh.
//   --program: the host program to measure (default: the one built here).
//   --mib:     MiB each client uploads (default 256); --piece-kib: the piece
//              size (default 1024); --runs: default 3.
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testing/bare_bus_server.h"
#include "testing/bench_support.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/running_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_frames::Answer;
using testing_frames::ClientSession;
using testing_frames::FileHostConnection;

constexpr int kMostClients = 4;

struct Options {
  std::string address;
  std::string program = ZAVSERVE_PROGRAM;
  int mib = 256;
  int piece_kib = 1024;
  int runs = 3;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (const char* text = OptionValue(argv[i], "address")) {
      options.address = text;
    } else if (const char* text = OptionValue(argv[i], "program")) {
      options.program = text;
    } else if (const char* text = OptionValue(argv[i], "mib")) {
      options.mib = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "piece-kib")) {
      options.piece_kib = std::atoi(text);
    } else if (const char* text = OptionValue(argv[i], "runs")) {
      options.runs = std::atoi(text);
    } else {
      return std::nullopt;
    }
  }
  if (options.mib <= 0 || options.runs <= 0 || options.piece_kib <= 0 || options.piece_kib > 31 * 1024) {
    return std::nullopt;
  }
  return options;
}

// Sends one request frame and reads the answer under `key`; an answer with
// header status UINT32_MAX when the call failed.
Answer Send(sd_bus* bus, const char* destination, const char* path, const char* member, const std::string& user_id,
            const std::vector<uint8_t>& frame, std::string_view key) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, destination, path, testing_bus::kFileHostInterface, member);
  if (r >= 0) r = sd_bus_message_append(call, "si", user_id.c_str(), 1);
  if (r >= 0) r = sd_bus_message_append_array(call, 'y', frame.data(), frame.size());
  if (r >= 0) r = sd_bus_call(bus, call, 0, nullptr, &reply);
  int written = 0;
  const void* data = nullptr;
  size_t size = 0;
  if (r >= 0) r = sd_bus_message_read_basic(reply, 'b', &written);
  if (r >= 0) r = sd_bus_message_read_array(reply, 'y', &data, &size);
  Answer answer;
  answer.header_status = UINT32_MAX;
  if (r >= 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    answer = testing_frames::ReadAnswer(std::vector<uint8_t>(bytes, bytes + size), key);
  }
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return answer;
}

// Where one client's requests go.
struct Target {
  sd_bus* bus;
  std::string destination;
  std::string path;
  std::string user_id;
  ClientSession session;
};

// Seconds for the pieces and for the whole upload (pieces and finalize).
struct Timing {
  double pieces = 0;
  double whole = 0;
  bool ok = true;
};

// Uploads `pieces` pieces of `content` as `file`, then finalizes it.
Timing UploadFile(const Target& target, const std::string& file, int pieces, const std::vector<uint8_t>& content) {
  Timing timing;
  Clock::time_point start = Clock::now();
  std::string fid;
  for (int index = 0; index < pieces && timing.ok; ++index) {
    Answer answer = Send(target.bus, target.destination.c_str(), target.path.c_str(), "UploadPiece", target.user_id,
                         testing_frames::UploadPieceFrame(target.session, file, fid, index, content),
                         target.session.key);
    timing.ok = answer.header_status == 0;
    if (index == 0) fid = answer["fid"];
  }
  timing.pieces = std::chrono::duration<double>(Clock::now() - start).count();
  Answer done = Send(target.bus, target.destination.c_str(), target.path.c_str(), "UploadFinalize", target.user_id,
                     testing_frames::UploadFinalizeFrame(target.session, file, fid,
                                                         static_cast<int64_t>(pieces) * content.size(), pieces),
                     target.session.key);
  timing.ok = timing.ok && done.header_status == 0;
  timing.whole = std::chrono::duration<double>(Clock::now() - start).count();
  return timing;
}

// MB/s of `clients` clients uploading at once: of the whole uploads and of
// the pieces; and the longest finalize.
struct Rate {
  double whole = 0;
  double pieces = 0;
  double finalize_ms = 0;
  bool ok = true;
};

Rate UploadAtOnce(const std::vector<Target>& targets, int clients, const std::string& file, int pieces,
                  const std::vector<uint8_t>& content) {
  std::vector<Timing> timings(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] { timings[c] = UploadFile(targets[c], file, pieces, content); });
  }
  for (std::thread& thread : threads) thread.join();
  Rate rate;
  double whole = 0, piece_time = 0;
  for (const Timing& timing : timings) {
    whole = std::max(whole, timing.whole);
    piece_time = std::max(piece_time, timing.pieces);
    rate.finalize_ms = std::max(rate.finalize_ms, 1e3 * (timing.whole - timing.pieces));
    rate.ok = rate.ok && timing.ok;
  }
  double bytes = static_cast<double>(clients) * pieces * content.size();
  rate.whole = bytes / whole / 1e6;
  rate.pieces = bytes / piece_time / 1e6;
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--address=BUS] [--program=ZAVSERVE] [--mib=N] [--piece-kib=N] [--runs=N]\n",
                 argv[0]);
    return 2;
  }
  RunningHost host(options->program, options->address);
  std::string host_id = host.StartRegistered();
  if (host_id.empty()) {
    std::fprintf(stderr, "the host did not start; see %s\n", host.output_path().c_str());
    return 1;
  }
  std::string bus = BusProgram(host.address());
  BareBusServer bare(host.address());

  // The clients: a connection, a FileHost object and an archive user each.
  testing_bus::BusAdmin admin(host.admin());
  std::vector<std::unique_ptr<FileHostConnection>> connections;
  std::vector<Target> host_targets, bare_targets;
  for (int c = 0; c < kMostClients; ++c) {
    std::string name = "uploader " + std::to_string(c);
    std::string id = admin.AddUser({name, "ACT-" + std::to_string(c), host.root() + "/storage", 0, ""});
    connections.push_back(std::make_unique<FileHostConnection>(host.address(), id));
    FileHostConnection& connection = *connections.back();
    if (id.empty() || connection.client.Login(host_id, name, "secret", "ACT-" + std::to_string(c)).header_status != 0) {
      std::fprintf(stderr, "client %d could not log in\n", c);
      return 1;
    }
    host_targets.push_back({connection.bus.get(), testing_bus::kServiceName, connection.file_host, id,
                            connection.client.session()});
    bare_targets.push_back({connection.bus.get(), bare.name(), BareBusServer::kPath, id, connection.client.session()});
  }
  std::vector<uint8_t> content(size_t{1024} * options->piece_kib);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  int pieces = static_cast<int>((int64_t{options->mib} << 20) / static_cast<int64_t>(content.size()));

  std::printf("%s, %d MiB per client in pieces of %d KiB; load average %s\n", bus.c_str(), options->mib,
              options->piece_kib,
              LoadAverage().c_str());
  double target = bus == "dbus-broker" ? 0.7 : 0.9;
  std::printf("%-4s %-8s %12s %12s %8s %8s %16s %12s\n", "run", "clients", "bare MB/s", "host MB/s", "ratio",
              "target", "host pieces MB/s", "finalize ms");
  bool all_ok = true;
  for (int run = 1; run <= options->runs; ++run) {
    for (int clients : {1, kMostClients}) {
      std::string file = "run " + std::to_string(run) + " of " + std::to_string(clients) + ".bin";
      Rate bare_rate = UploadAtOnce(bare_targets, clients, file, pieces, content);
      Rate host_rate = UploadAtOnce(host_targets, clients, file, pieces, content);
      all_ok = all_ok && bare_rate.ok && host_rate.ok;
      double ratio = host_rate.whole / bare_rate.whole;
      std::printf("%-4d %-8d %12.0f %12.0f %7.2fx %7.1fx %16.0f %12.0f%s\n", run, clients, bare_rate.whole,
                  host_rate.whole, ratio, target, host_rate.pieces, host_rate.finalize_ms,
                  host_rate.ok ? "" : "  (failed requests)");
      std::fflush(stdout);
      // The stored files go again, so the disk holds one run's worth.
      for (int c = 0; c < clients; ++c) connections[c]->client.Request("DeleteFile", "<file>" + file + "</file>");
    }
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  int status = host.Terminate();
  return all_ok && status == 0 ? 0 : 1;
}
