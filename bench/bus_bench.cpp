// Calls through the D-Bus adapter: 1 MiB UploadPiece calls from one and four
// clients beside the same calls to a bare sd-bus server on the same bus, and
// GetStats round trips from 1 and 16 clients. Ends with the adapter's share of the bare pair's throughput and
// its target. The bus is a private dbus-daemon, or the one ZAV_BUS_ADDRESS
// names (a dbus-broker started with shared/tools/dbus-broker-session.sh).
// On a busy machine run --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true: the summary then takes the
// medians of runs interleaved at random, so neither side gains from the
// moment it ran in.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interfaces/zav_serve_lib.h"
#include "interfaces/zav_serve_lib_bus.h"
#include "platform/allocator.h"
#include "platform/dbus/bus_adapter.h"
#include "testing/bare_bus_server.h"
#include "testing/private_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Payload = std::span<const uint8_t>;

constexpr size_t kPiece = 1 << 20;

// Accepts every piece and answers a small frame, as a file host's answer is.
class FakeFileHost final : public IFileHost {
 public:
  HRESULT get_Offline(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT IsIPAddressBlocked(const std::string&, VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT Login(const std::string&, const std::string&, const std::string&, int32_t,
                Payload payload, ByteArray* response) override {
    return Answer(payload, response);
  }
  HRESULT Logout(const std::string&, const std::string&, const std::string&, int32_t,
                 Payload payload, ByteArray* response) override {
    return Answer(payload, response);
  }
#define ZAV_FAKE_REQUEST(Name)                                                               \
  HRESULT Name(const std::string&, int32_t, Payload payload, ByteArray* response) override { \
    return Answer(payload, response);                                                        \
  }
  ZAV_FAKE_REQUEST(GetStats)
  ZAV_FAKE_REQUEST(UploadPiece)
  ZAV_FAKE_REQUEST(UploadFinalize)
  ZAV_FAKE_REQUEST(DownloadInitialize)
  ZAV_FAKE_REQUEST(DownloadPiece)
  ZAV_FAKE_REQUEST(DeleteFile)
  ZAV_FAKE_REQUEST(DeleteFolder)
  ZAV_FAKE_REQUEST(RenameFile)
  ZAV_FAKE_REQUEST(RenameFolder)
  ZAV_FAKE_REQUEST(GetFileInfo)
  ZAV_FAKE_REQUEST(GetFolderInfo)
  ZAV_FAKE_REQUEST(SyncDatabase)
#undef ZAV_FAKE_REQUEST

  std::atomic<uint64_t> received{0};

 private:
  HRESULT Answer(Payload payload, ByteArray* response) {
    received += payload.size();
    benchmark::DoNotOptimize(payload.data());
    response->assign(64, 0x5A);
    return S_OK;
  }
};

// The bus of the whole run.
const std::string& BusAddress() {
  static std::unique_ptr<PrivateBus> own;
  static const std::string address = [] {
    if (const char* given = std::getenv("ZAV_BUS_ADDRESS")) return std::string(given);
    own = std::make_unique<PrivateBus>();
    return own->address();
  }();
  return address;
}

// One adapter for the whole run.
struct Server {
  platform::ClassTable classes;
  std::unique_ptr<platform::bus::BusAdapter> adapter;
  platform::ComPtr<FakeFileHost> host;
  std::string host_path;

  Server() {
    platform::CreateObject(&host);
    platform::bus::BusOptions options;
    options.names = {kTypeLibraryBusName};
    options.kind = platform::bus::BusKind::kAddress;
    options.address = BusAddress();
    adapter = std::make_unique<platform::bus::BusAdapter>(classes, kBusClasses, options);
    if (adapter->Start() < 0 || adapter->RequestName() < 0) std::abort();
    host_path = adapter->ExportPinned(host.get(), "FileHost");
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

BareBusServer& TheBareServer() {
  static BareBusServer server(BusAddress());
  if (server.name().empty()) std::abort();
  return server;
}

bool CallFileHost(sd_bus* client, const char* destination, const char* path, const char* member,
                  const Bytes& payload) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(client, &call, destination, path, "com.caldrin.ZAVServe.IFileHost",
                                         member);
  if (r >= 0) r = sd_bus_message_append(call, "si", "user", 1);
  if (r >= 0) r = sd_bus_message_append_array(call, 'y', payload.data(), payload.size());
  if (r >= 0) r = sd_bus_call(client, call, 0, nullptr, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  return r >= 0;
}

void Upload(benchmark::State& state, const char* destination, const char* path) {
  BusConnection client(BusAddress());
  Bytes piece(kPiece, 0xA5);
  for (auto _ : state) {
    if (!CallFileHost(client.get(), destination, path, "UploadPiece", piece)) state.SkipWithError("call failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}

void BM_UploadPieceBareSdBus(benchmark::State& state) {
  Upload(state, TheBareServer().name().c_str(), BareBusServer::kPath);
}
BENCHMARK(BM_UploadPieceBareSdBus)->Threads(1)->Threads(4)->UseRealTime();

void BM_UploadPieceOverBus(benchmark::State& state) {
  Upload(state, kTypeLibraryBusName, TheServer().host_path.c_str());
}
BENCHMARK(BM_UploadPieceOverBus)->Threads(1)->Threads(4)->UseRealTime();

void BM_GetStatsRoundTrip(benchmark::State& state) {
  BusConnection client(BusAddress());
  Bytes payload(200, 0x11);
  for (auto _ : state) {
    if (!CallFileHost(client.get(), kTypeLibraryBusName, TheServer().host_path.c_str(), "GetStats", payload)) {
      state.SkipWithError("call failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStatsRoundTrip)->Threads(1)->Threads(16)->UseRealTime();

// Keeps each benchmark's throughput for the summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second.value;
    }
  }
  // The median of the repetitions when there were several.
  double Rate(const std::string& name) {
    auto median = rates.find(name + "_median");
    return median != rates.end() ? median->second : rates[name];
  }

  std::map<std::string, double> rates;
};

}  // namespace

// The host program tunes its allocator this way too.
int main(int argc, char** argv) {
  platform::KeepLargeBuffersInHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string bus = BusProgram(BusAddress());
  double target = bus == "dbus-broker" ? 0.7 : 0.9;
  std::printf("\n1 MiB UploadPiece on %s: the adapter against the bare pair (target >= %.1fx)\n", bus.c_str(),
              target);
  std::printf("%-8s %14s %14s %8s\n", "clients", "bare MB/s", "adapter MB/s", "ratio");
  for (int clients : {1, 4}) {
    std::string suffix = "/real_time/threads:" + std::to_string(clients);
    double bare = reporter.Rate("BM_UploadPieceBareSdBus" + suffix) / 1e6;
    double adapter = reporter.Rate("BM_UploadPieceOverBus" + suffix) / 1e6;
    if (bare > 0 && adapter > 0) {
      std::printf("%-8d %14.0f %14.0f %7.2fx %s\n", clients, bare, adapter, adapter / bare,
                  adapter / bare >= target ? "met" : "NOT met");
    }
  }
  benchmark::Shutdown();
  return 0;
}
