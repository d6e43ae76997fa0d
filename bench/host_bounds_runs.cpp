// The bounds runs of host_load_bench: each tries one way a single client
// could take the host off the bus or make it hold unbounded memory, and
// prints whether the host stayed on the bus and what it held.
#include "bench/host_bounds_runs.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "bench/host_load_support.h"
#include "testing/bench_support.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"

namespace host_load {

namespace {

using testing_frames::Answer;
using testing_frames::BusFileHostClient;

// A request text as the client writes it, with a device id of its own.
std::string PayloadWithDevice(const testing_frames::ClientSession& session, const std::string& device_id,
                              const std::string& elements) {
  return "<payload><version>1</version><host>h</host><user>" + session.user_name + "</user><sid>" +
         session.session_id + "</sid><deviceid>" + device_id + "</deviceid>" + elements + "</payload>";
}

// Describes one call for the printout. Without a reply it gives the bus's error, its message cut
// to 80 characters; otherwise it decodes the frame with the session key and reports both status
// values. The size is that of the frame as received, before decoding.
std::string Outcome(BusFileHostClient& client, const std::optional<testing_frames::RawReply>& reply) {
  if (!reply) return client.bus_error() + " (" + client.bus_error_message().substr(0, 80) + ")";
  Answer answer = testing_frames::ReadAnswer(reply->frame, client.session().key);
  return "header " + std::to_string(answer.header_status) + ", status " + answer["status"] + ", " +
         std::to_string(reply->frame.size()) + " bytes";
}

}  // namespace

// Uploads, finalizes and downloads one single-piece file per case, and asks after each download
// whether the host is still on the bus. Only a failed login or a lost host makes the result 1; a
// refused upload or download is printed and the run goes on.
int RunEcho(RunningHost& host, const std::string& host_id) {
  struct Case {
    size_t piece;
    size_t device_id;
  };
  // The room left below the limit has to hold the echoed device id and the rest of the answer. The
  // first case leaves 1,024 bytes for 600 characters, the second 4,096 for 3,000; the last two
  // leave a full MiB, for 1,024 and 3,000 characters.
  const Case cases[] = {{kSystemBusMessageBytes - 1024, 600},
                        {kSystemBusMessageBytes - 4096, 3000},
                        {size_t{31} << 20, 1024},
                        {size_t{31} << 20, 3000}};
  std::vector<std::unique_ptr<FileHostConnection>> users = LogInUsers(host, host_id, 1, "echo ");
  if (users.empty()) return 1;
  BusFileHostClient& client = users[0]->client;
  const testing_frames::ClientSession& session = client.session();
  std::printf("a piece just under the bus's limit, downloaded with a long device id echoed in the answer\n\n");
  int file = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> piece(c.piece, 0x5A);
    std::string name = "echo " + std::to_string(file++) + ".bin";
    Answer upload = client.UploadPiece(name, "", 0, piece);
    std::string fid = upload["fid"];
    Answer finalize = client.UploadFinalize(name, fid, static_cast<int64_t>(piece.size()), 1);
    piece = {};
    std::string elements = "<file>" + name + "</file><fid>" + fid + "</fid><index>0</index>";
    // The request is put together here, not by the client's own download method, because the
    // device id has to be the one of the case and not the session's.
    std::vector<uint8_t> frame = testing_frames::RequestFrame(
        PayloadWithDevice(session, std::string(c.device_id, 'd'), elements), session.key);
    std::optional<testing_frames::RawReply> download = client.Call("DownloadPiece", client.user_id(), 1, frame);
    // Asked over the admin connection, so the answer does not depend on what the download did to
    // the client's own connection.
    bool on_bus = HostOnBus(host.admin());
    std::printf("piece %zu bytes (%s%zu below 32 MiB), device id %zu characters:\n", c.piece, "",
                kSystemBusMessageBytes - c.piece, c.device_id);
    std::printf("  upload: header %u status %s; finalize: status %s\n", upload.header_status,
                upload["status"].c_str(), finalize["status"].c_str());
    std::printf("  download: %s\n", Outcome(client, download).c_str());
    std::printf("  the host on the bus after: %s\n", on_bus ? "yes" : "NO");
    if (!on_bus) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // Signal 0 is not delivered; kill only reports whether the process exists. After the two
      // seconds' wait this tells a host that lost its connection but lives on from one that has
      // ended.
      std::printf("  the host process two seconds later: %s\n", host.running() && kill(host.pid(), 0) == 0
                                                                     ? "still running, off the bus"
                                                                     : "ended");
      // The remaining cases need a host on the bus, so the run stops at the first case that loses
      // it.
      return 1;
    }
  }
  return 0;
}

// One member of a sync group deletes folders with very long names, and the other collects the
// resulting actions through SyncDatabase. The result is 0 only when the host is still on the bus
// and the second member received exactly as many actions as the first had accepted.
int RunSync(RunningHost& host, const std::string& host_id) {
  constexpr int kDeletions = 50;
  constexpr size_t kNameLength = 130'000;
  testing_bus::BusAdmin admin(host.admin());
  std::string storage = host.root() + "/storage";
  std::string group = admin.AddSyncGroup("escapes", storage);
  std::string ids[2];
  std::unique_ptr<FileHostConnection> members[2];
  for (int m = 0; m < 2; ++m) {
    std::string name = "member " + std::to_string(m);
    ids[m] = admin.AddUser({name, "ACT-" + name, storage, UT_Sync, group});
    members[m] = std::make_unique<FileHostConnection>(host.address(), ids[m]);
    if (ids[m].empty() || !LogIn(members[m]->client, host_id, name)) return 1;
  }
  // Folders of 200 "&" each, down to 130,000 characters: within the request
  // text's bound as CDATA, five times as long once escaped.
  std::string path;
  while (path.size() + 201 <= kNameLength) path += (path.empty() ? "" : "\\") + std::string(200, '&');
  // Fills the path up to exactly 130,000 characters. The loop stops after 646 names, at 646 * 201
  // - 1 = 129,845 characters; the separator and 154 more "&" make up the rest. The number appended
  // to each request comes on top, and makes the 50 paths differ.
  path += "\\" + std::string(kNameLength - path.size() - 1, '&');
  int queued = 0;
  for (int d = 0; d < kDeletions; ++d) {
    // Actions queued in the same millisecond would share their id.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Answer answer =
        members[0]->client.Request("DeleteFolder", "<folder><![CDATA[" + path + std::to_string(d) + "]]></folder>");
    // Counts accepted requests only, since a refused deletion queues nothing for the other member
    // to collect.
    if (answer.header_status == 0 && answer["status"] == "0") ++queued;
  }
  std::printf("%d DeleteFolder requests of %zu-character names made of \"&\": %d answered 0\n\n", kDeletions,
              kNameLength, queued);
  std::string ack;
  int handed_out = 0, batches = 0;
  // Each round acknowledges the transaction of the answer before it, starting with an empty ack.
  // Escaped, one path is about 647,000 characters, so the 50 actions together come to some 32 MB
  // of text, and the sizes printed per answer show how the host divides them.
  for (;;) {
    std::optional<testing_frames::RawReply> reply = members[1]->client.Call(
        "SyncDatabase", ids[1], 1,
        testing_frames::RequestFrame(
            testing_frames::PayloadXml(members[1]->client.session(), "<ack>" + ack + "</ack><sync>1</sync>"),
            members[1]->client.session().key));
    if (!reply) {
      std::printf("SyncDatabase failed: %s\n", Outcome(members[1]->client, reply).c_str());
      break;
    }
    Answer answer = testing_frames::ReadAnswer(reply->frame, members[1]->client.session().key);
    // A missing count becomes -1, so that an error answer is printed as such and ends the loop
    // just as an empty batch does.
    int64_t count = answer["count"] == "<missing>" ? -1 : answer.Number("count");
    std::printf("SyncDatabase: status %s, %" PRId64 " actions in %.1f MB\n", answer["status"].c_str(), count,
                reply->frame.size() / 1e6);
    if (count <= 0) break;
    handed_out += static_cast<int>(count);
    ++batches;
    ack = answer["transaction"];
  }
  bool on_bus = HostOnBus(host.admin());
  std::printf("\n%d actions handed out in %d answers; the host on the bus after: %s\n", handed_out, batches,
              on_bus ? "yes" : "NO");
  return on_bus && handed_out == queued ? 0 : 1;
}

// Four callers keep 100 calls each in flight until the deadline while this thread times a fifth
// client's small calls. With pieces of 16 MiB, the 400 answers would take 6,400 MiB if the host
// held them all at once. The memory figures and timings are only printed; the result depends on a
// completed setup and on the host staying on the bus.
int RunAnswers(RunningHost& host, const std::string& host_id, const std::string& kind, int seconds) {
  constexpr int kCallers = 4;
  constexpr int kInFlight = 100;
  constexpr size_t kPieceBytes = size_t{16} << 20;
  std::vector<std::unique_ptr<FileHostConnection>> noisy = LogInUsers(host, host_id, kCallers, "answers ");
  std::vector<std::unique_ptr<FileHostConnection>> quiet = LogInUsers(host, host_id, 1, "quiet ");
  if (noisy.empty() || quiet.empty()) return 1;
  std::vector<std::vector<uint8_t>> frames;
  for (auto& connection : noisy) {
    BusFileHostClient& client = connection->client;
    const testing_frames::ClientSession& session = client.session();
    if (kind == "pieces") {
      std::string piece(kPieceBytes, 'p');
      // The piece size equals the file size, so the file is stored as one piece and index 0
      // fetches all of it.
      Answer stored = client.Upload("big.bin", piece, kPieceBytes);
      if (stored["status"] != "0") return 1;
      // One frame per caller, in the order of noisy: each is made with its caller's session and
      // key, so frames[c] has to go out on connection c. The threads send the same frame again and
      // again, which keeps the cost of building it out of the run.
      frames.push_back(testing_frames::DownloadPieceFrame(session, "big.bin", stored["fid"], 0));
    } else {
      // 63 KiB of text, nearly all of it the device id the answer echoes.
      frames.push_back(
          testing_frames::RequestFrame(PayloadWithDevice(session, std::string(31'500, 'e'), ""), session.key));
    }
  }
  const char* member = kind == "pieces" ? "DownloadPiece" : "GetStats";
  Memory before = ReadMemory(host.pid());
  MemorySampler sampler(host.pid());
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  // Sized before the threads start, so each writes to a slot of its own without a lock and the
  // vector never moves under them.
  std::vector<CallCounts> counts(kCallers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kCallers; ++c) {
    threads.emplace_back([&, c] {
      FileHostConnection& connection = *noisy[c];
      CallPipeline calls(connection.bus.get(), [&](sd_bus* bus) {
        return FileHostCall(bus, testing_bus::kServiceName, connection.file_host.c_str(), member,
                            connection.client.user_id(), frames[c]);
      });
      counts[c] = calls.Run(kInFlight, deadline);
    });
  }
  QuietTimings timings;
  MeasureUntil(quiet[0]->bus.get(), HostStats(*quiet[0]), "", [&] { return Clock::now() >= deadline; }, &timings);
  for (std::thread& thread : threads) thread.join();
  // Stopped only after every caller has returned, so the samples cover the whole load and whatever
  // is still being answered at the deadline.
  long most = sampler.Stop();
  CallCounts all;
  for (const CallCounts& c : counts) all.Add(c);
  bool on_bus = HostOnBus(host.admin());
  // VmHWM is the kernel's own high-water mark for the process. It includes short peaks between two
  // samples, and also those from the setup before the load.
  Memory after = ReadMemory(host.pid());

  std::printf("%d callers keeping %d %s calls in flight each for %d s (%s), another client's GetStats every 10 ms\n\n",
              kCallers, kInFlight, member, seconds,
              kind == "pieces" ? "16 MiB pieces" : "63 KiB texts, the device id echoed");
  timings.Print("the quiet client");
  std::printf("\n");
  all.Print(member);
  std::printf("host memory (kB): VmRSS before %ld, most seen %ld, after %ld; VmHWM %ld (aim: under 1048576)\n",
              before.rss, most, after.rss, after.peak);
  std::printf("the host on the bus after: %s\n", on_bus ? "yes" : "NO");
  return on_bus ? 0 : 1;
}

// Three answers of one byte come first, so any guess at answer sizes that the host draws from them
// is far too low for the 31 MiB pieces that follow. The 60 large answers add up to 1,860 MiB,
// while only 8 such pieces fit in the 256 MiB bound printed below.
int RunTrained(RunningHost& host, const std::string& host_id) {
  constexpr int kCalls = 60;
  constexpr size_t kLargePiece = size_t{31} << 20;
  std::vector<std::unique_ptr<FileHostConnection>> users = LogInUsers(host, host_id, 1, "trained ");
  if (users.empty()) return 1;
  FileHostConnection& connection = *users[0];
  BusFileHostClient& client = connection.client;
  Answer small = client.Upload("small.bin", "s", 1);
  Answer large = client.Upload("large.bin", std::string(kLargePiece, 'l'), kLargePiece);
  if (small["status"] != "0" || large["status"] != "0") return 1;
  for (int i = 0; i < 3; ++i) {
    if (client.DownloadPiece("small.bin", small["fid"], 0).header_status != 0) return 1;
  }
  std::vector<uint8_t> frame = testing_frames::DownloadPieceFrame(client.session(), "large.bin", large["fid"], 0);
  Memory before = ReadMemory(host.pid());
  // Every byte of a piece the host has read and the client has not yet
  // received is held by the host, or on its way through the bus.
  std::atomic<int64_t> received{0};
  // What the host read before this point, the uploads' share included, is taken off. If it has
  // since read 10 pieces and the client has received 7, the sampler sees 3 * 31 = 93 MiB held.
  const int64_t read_before = ReadCalls(host.pid());
  PeakSampler<int64_t> held([&] { return ReadCalls(host.pid()) - read_before - received.load(); },
                            std::chrono::milliseconds(5));
  MemorySampler memory(host.pid());
  int made = 0;
  CallPipeline calls(
      connection.bus.get(),
      [&](sd_bus* bus) {
        // Gives out 60 calls and then null, which leaves the pipeline nothing more to send.
        return made++ < kCalls ? FileHostCall(bus, testing_bus::kServiceName, connection.file_host.c_str(),
                                              "DownloadPiece", client.user_id(), frame)
                               : nullptr;
      },
      [&](sd_bus_message* reply) {
        int written = 0;
        const void* data = nullptr;
        size_t size = 0;
        // sd-bus stores a boolean in an int, and hands out the array without copying it. An answer
        // counts only when it is larger than the piece it should carry, which leaves out short
        // error answers. The piece size is added, not the frame size, to match the bytes the host
        // read from disk.
        if (sd_bus_message_read_basic(reply, 'b', &written) >= 0 &&
            sd_bus_message_read_array(reply, 'y', &data, &size) >= 0 && size > kLargePiece) {
          received += static_cast<int64_t>(kLargePiece);
        }
      });
  Clock::time_point start = Clock::now();
  // All 60 calls may be in flight at once. The hour is only a backstop; the run normally ends when
  // the calls are used up.
  CallCounts counts = calls.Run(kCalls, Clock::now() + std::chrono::hours(1));
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  int64_t most_held = held.Stop();
  long most_memory = memory.Stop();
  Memory after = ReadMemory(host.pid());
  bool on_bus = HostOnBus(host.admin());

  std::printf("one client: 3 DownloadPiece of a 1-byte piece, then %d DownloadPiece of a %zu MiB piece at once\n\n",
              kCalls, kLargePiece >> 20);
  counts.Print("DownloadPiece");
  std::printf("%.1f s, %.0f MB/s\n", took, static_cast<double>(received) / took / 1e6);
  std::printf("most answer bytes held (pieces read, not yet received): %.1f MiB (bound: MaxUnansweredBytes, 256 MiB)\n",
              static_cast<double>(most_held) / 1048576.0);
  std::printf("host memory (kB): VmRSS before %ld, most seen %ld, after %ld; VmHWM %ld (aim: under 1048576)\n",
              before.rss, most_memory, after.rss, after.peak);
  std::printf("the host on the bus after: %s\n", on_bus ? "yes" : "NO");
  return on_bus ? 0 : 1;
}

// Loads one host in three steps without a restart: searches left open, objects kept by many
// callers, and a very long setting written out. What a step leaves behind is still there in the
// next, so each increase is measured from the reading before it. The result tells only whether the
// host is on the bus at the end.
int RunCaps(RunningHost& host, int searches) {
  sd_bus* admin = host.admin();
  Memory idle = ReadMemory(host.pid());
  std::printf("caps, each from a host at VmRSS %ld kB\n\n", idle.rss);

  // History searches, kept open.
  uint64_t opened = 0, refused = 0;
  int64_t made = 0;
  CallPipeline open(
      admin,
      [&](sd_bus* bus) -> sd_bus_message* {
        if (made++ >= searches) return nullptr;
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(bus, &call, testing_bus::kServiceName, testing_bus::kMasterPath,
                                       testing_bus::kMasterInterface, "OpenHistoryEventSearch");
        return call;
      },
      [&](sd_bus_message* reply) {
        int written = 0;
        int64_t handle = 0;
        // A handle of 0 means that no search was opened. A reply that cannot be read counts as
        // refused too.
        if (sd_bus_message_read(reply, "bx", &written, &handle) >= 0 && handle != 0) {
          ++opened;
        } else {
          ++refused;
        }
      });
  Clock::time_point start = Clock::now();
  CallCounts calls = open.Run(64, Clock::now() + std::chrono::hours(1));
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  Memory after_searches = ReadMemory(host.pid());
  std::printf("%d OpenHistoryEventSearch in %.1f s: %" PRIu64 " searches open, %" PRIu64 " answered 0; ", searches,
              took, opened, refused);
  calls.Print("calls");
  std::printf("  VmRSS %ld kB (+%ld)\n", after_searches.rss, after_searches.rss - idle.rss);

  // Objects: 20 callers each creating 9,999 and keeping them.
  constexpr int kObjectCallers = 20;
  // 20 * 9,999 makes 199,980 objects requested in all.
  constexpr int kObjectsEach = 9'999;
  std::vector<std::unique_ptr<BusConnection>> callers;
  // Each caller gets a connection of its own, so the host sees 20 separate clients and not one
  // with all the objects.
  for (int c = 0; c < kObjectCallers; ++c) callers.push_back(std::make_unique<BusConnection>(host.address()));
  std::vector<CallCounts> created(kObjectCallers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kObjectCallers; ++c) {
    threads.emplace_back([&, c] {
      int made_here = 0;
      CallPipeline create(callers[c]->get(), [&](sd_bus* bus) -> sd_bus_message* {
        if (made_here++ >= kObjectsEach) return nullptr;
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(bus, &call, testing_bus::kServiceName, testing_bus::kFactoryPath,
                                       testing_bus::kFactoryInterface, "CreateInstance");
        if (call != nullptr) sd_bus_message_append(call, "s", "EventNotification");
        return call;
      });
      created[c] = create.Run(64, Clock::now() + std::chrono::hours(1));
    });
  }
  for (std::thread& thread : threads) thread.join();
  CallCounts objects;
  for (const CallCounts& c : created) objects.Add(c);
  Memory after_objects = ReadMemory(host.pid());
  std::printf("%d callers x %d CreateInstance: ", kObjectCallers, kObjectsEach);
  objects.Print("objects");
  std::printf("  VmRSS %ld kB (+%ld)\n", after_objects.rss, after_objects.rss - after_searches.rss);
  // The callers leave only after the memory was read, so the figure above is for objects whose
  // owners are still connected.
  callers.clear();

  // A host name as long as the bus carries, then the settings written out.
  std::string name(size_t{30} << 20, 'h');
  // Samples through both calls, since taking the long name and writing it out can each raise the
  // memory; the clock is restarted below and times FlushSettings alone.
  MemorySampler sampler(host.pid());
  testing_bus::BusReply put =
      testing_bus::CallMethod(admin, testing_bus::kMasterPath, testing_bus::kMasterInterface, "put_HostName", "s",
                              name.c_str());
  start = Clock::now();
  testing_bus::BusReply flush =
      testing_bus::CallMethod(admin, testing_bus::kMasterPath, testing_bus::kMasterInterface, "FlushSettings", "");
  took = std::chrono::duration<double>(Clock::now() - start).count();
  long most = sampler.Stop();
  std::printf("put_HostName of 30 MiB: %s; FlushSettings %s in %.1f s; most VmRSS seen %ld kB\n",
              put ? "taken" : put.error().substr(0, 120).c_str(), flush ? "done" : flush.error().c_str(), took,
              most);
  // The peak covers the life of the process up to here, all three steps included, so it can be
  // well above the current figure.
  Memory end = ReadMemory(host.pid());
  bool on_bus = HostOnBus(admin);
  std::printf("\nhost memory at the end: VmRSS %ld kB, VmHWM %ld kB (aim: under 1048576); on the bus: %s\n", end.rss,
              end.peak, on_bus ? "yes" : "NO");
  return on_bus ? 0 : 1;
}

}  // namespace host_load
