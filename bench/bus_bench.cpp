// Calls through the D-Bus adapter on a private dbus-daemon: 1 MiB UploadPiece
// calls from one and four clients (and the same uploads in-process), and
// GetStats round trips from 1 and 16 clients.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "interfaces/zav_serve_lib.h"
#include "interfaces/zav_serve_lib_bus.h"
#include "platform/allocator.h"
#include "platform/dbus/bus_adapter.h"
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
  HRESULT Login(const std::string&, const std::string&, const std::string&, int32_t, Payload payload,
                Bytes* response) override {
    return Answer(payload, response);
  }
  HRESULT Logout(const std::string&, const std::string&, const std::string&, int32_t, Payload payload,
                 Bytes* response) override {
    return Answer(payload, response);
  }
#define ZAV_FAKE_REQUEST(Name) \
  HRESULT Name(const std::string&, int32_t, Payload payload, Bytes* response) override { \
    return Answer(payload, response);                                                          \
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
  HRESULT Answer(Payload payload, Bytes* response) {
    received += payload.size();
    benchmark::DoNotOptimize(payload.data());
    response->assign(64, 0x5A);
    return S_OK;
  }
};

// One daemon and one adapter for the whole run.
struct Server {
  PrivateBus bus;
  platform::ClassTable classes;
  std::unique_ptr<platform::bus::BusAdapter> adapter;
  platform::ComPtr<FakeFileHost> host;
  std::string host_path;

  Server() {
    platform::CreateObject(&host);
    platform::bus::BusOptions options;
    options.kind = platform::bus::BusKind::kAddress;
    options.address = bus.address();
    adapter = std::make_unique<platform::bus::BusAdapter>(classes, kBusClasses, options);
    if (adapter->Start() < 0 || adapter->RequestName(platform::bus::kBusName) < 0) std::abort();
    host_path = adapter->ExportPinned(host.get(), "FileHost");
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

bool CallFileHost(sd_bus* client, const char* member, const Bytes& payload) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(client, &call, platform::bus::kBusName, TheServer().host_path.c_str(),
                                         "com.caldrin.ZAVServe.IFileHost", member);
  if (r >= 0) r = sd_bus_message_append(call, "si", "user", 1);
  if (r >= 0) r = sd_bus_message_append_array(call, 'y', payload.data(), payload.size());
  if (r >= 0) r = sd_bus_call(client, call, 0, nullptr, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  return r >= 0;
}

void BM_UploadPieceOverBus(benchmark::State& state) {
  TheServer();
  BusConnection client(TheServer().bus.address());
  Bytes piece(kPiece, 0xA5);
  for (auto _ : state) {
    if (!CallFileHost(client.get(), "UploadPiece", piece)) state.SkipWithError("call failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_UploadPieceOverBus)->Threads(1)->Threads(4)->UseRealTime();

// The same calls to a bare sd-bus server on the same daemon, without the
// adapter: what the bus itself allows on this machine.
int TakePiece(sd_bus_message* message, void*, sd_bus_error*) {
  const void* data = nullptr;
  size_t size = 0;
  int r = sd_bus_message_read(message, "si", nullptr, nullptr);
  if (r >= 0) r = sd_bus_message_read_array(message, 'y', &data, &size);
  if (r < 0) return r;
  Bytes answer(64, 0x5A);
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(message, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "b", 1);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', answer.data(), answer.size());
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

void BM_UploadPieceBareSdBus(benchmark::State& state) {
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("UploadPiece", "siay", "bay", &TakePiece, 0),
      SD_BUS_VTABLE_END,
  };
  BusConnection server(TheServer().bus.address());
  sd_bus_add_object_vtable(server.get(), nullptr, "/bare", "com.caldrin.ZAVServe.IFileHost", kVtable, nullptr);
  const char* unique = nullptr;
  sd_bus_get_unique_name(server.get(), &unique);
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) {
      if (sd_bus_process(server.get(), nullptr) <= 0) sd_bus_wait(server.get(), 20000);
    }
  });
  BusConnection client(TheServer().bus.address());
  Bytes piece(kPiece, 0xA5);
  for (auto _ : state) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(client.get(), &call, unique, "/bare", "com.caldrin.ZAVServe.IFileHost",
                                           "UploadPiece");
    if (r >= 0) r = sd_bus_message_append(call, "si", "user", 1);
    if (r >= 0) r = sd_bus_message_append_array(call, 'y', piece.data(), piece.size());
    if (r >= 0) r = sd_bus_call(client.get(), call, 0, nullptr, &reply);
    if (r < 0) state.SkipWithError("call failed");
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
  }
  stop = true;
  loop.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_UploadPieceBareSdBus)->UseRealTime();

// The same uploads called in-process, the piece copied once as the adapter copies it.
void BM_UploadPieceInProcess(benchmark::State& state) {
  platform::ComPtr<FakeFileHost> host;
  platform::CreateObject(&host);
  Bytes piece(kPiece, 0xA5);
  for (auto _ : state) {
    Bytes copy(piece);
    Bytes response;
    host->UploadPiece("user", 1, copy, &response);
    benchmark::DoNotOptimize(response.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_UploadPieceInProcess);

void BM_GetStatsRoundTrip(benchmark::State& state) {
  TheServer();
  BusConnection client(TheServer().bus.address());
  Bytes payload(200, 0x11);
  for (auto _ : state) {
    if (!CallFileHost(client.get(), "GetStats", payload)) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStatsRoundTrip)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

// The host program tunes its allocator this way too.
int main(int argc, char** argv) {
  platform::KeepLargeBuffersInHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
