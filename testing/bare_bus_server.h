// BareBusServer: a bare sd-bus server of file-host calls (s i ay -> b ay) on
// a connection and a thread of its own that reads each array in place and
// answers 64 bytes, with nothing of the adapter: what the bus itself carries,
// for benchmarks to set beside the host.
#ifndef TESTING_BARE_BUS_SERVER_H_
#define TESTING_BARE_BUS_SERVER_H_

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "testing/private_bus.h"

class BareBusServer {
 public:
  static constexpr char kPath[] = "/bare";
  static constexpr char kInterface[] = "com.caldrin.ZAVServe.IFileHost";

  explicit BareBusServer(const std::string& address) : connection_(address) {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("UploadPiece", "siay", "bay", &Take, 0),
        SD_BUS_METHOD("UploadFinalize", "siay", "bay", &Take, 0),
        SD_BUS_METHOD("GetStats", "siay", "bay", &Take, 0),
        SD_BUS_VTABLE_END,
    };
    const char* unique = nullptr;
    if (!connection_ || sd_bus_add_object_vtable(connection_.get(), nullptr, kPath, kInterface, kVtable, this) < 0 ||
        sd_bus_get_unique_name(connection_.get(), &unique) < 0) {
      return;
    }
    name_ = unique;
    loop_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(connection_.get(), nullptr) == 0) sd_bus_wait(connection_.get(), 20000);
      }
    });
  }
  ~BareBusServer() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  BareBusServer(const BareBusServer&) = delete;
  BareBusServer& operator=(const BareBusServer&) = delete;

  // The server's unique bus name, the destination of its calls; empty when it
  // could not start.
  const std::string& name() const { return name_; }
  uint64_t bytes_received() const { return bytes_received_; }

 private:
  static int Take(sd_bus_message* message, void* server, sd_bus_error*) {
    const void* data = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read(message, "si", nullptr, nullptr);
    if (r >= 0) r = sd_bus_message_read_array(message, 'y', &data, &size);
    if (r < 0) return r;
    static_cast<BareBusServer*>(server)->bytes_received_ += size;
    static const uint8_t kAnswer[64] = {};
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(message, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "b", 1);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', kAnswer, sizeof(kAnswer));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  BusConnection connection_;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_received_{0};
  std::thread loop_;
};

// "dbus-daemon" or "dbus-broker": the program that serves the bus at
// `address` (the process that listens on its socket), for figures to name
// their bus; "unknown" when it cannot be told.
inline std::string BusProgram(const std::string& address) {
  BusConnection connection(address);
  sd_bus_creds* creds = nullptr;
  pid_t pid = 0;
  if (!connection || sd_bus_get_owner_creds(connection.get(), SD_BUS_CREDS_PID, &creds) < 0 ||
      sd_bus_creds_get_pid(creds, &pid) < 0) {
    sd_bus_creds_unref(creds);
    return "unknown";
  }
  sd_bus_creds_unref(creds);
  std::string comm;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
  if (comm.starts_with("dbus-broker")) return "dbus-broker";
  return comm.starts_with("dbus-daemon") ? "dbus-daemon" : "unknown";
}

#endif  // TESTING_BARE_BUS_SERVER_H_
