// systemd's manager interface over sd-bus, and sd_notify.
#include "platform/service_manager.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

namespace platform {

namespace {

constexpr char kSystemd[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";

// Holds one bus connection for a scope. When opening fails, get() is null and the destructor has
// nothing to close, as sd-bus accepts null there.
class SystemBus {
 public:
  SystemBus() {
    if (sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
  }
  ~SystemBus() { sd_bus_flush_close_unref(bus_); }
  sd_bus* get() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

// A failure to reach systemd at all is "unreachable"; any other is "failed".
ServiceManagerResult Outcome(int r, const sd_bus_error& bus_error, std::string* error) {
  if (r >= 0) return ServiceManagerResult::kOk;
  // sd-bus returns negative errno values, so without a message from the bus -13 reads "error 13".
  if (error != nullptr) *error = bus_error.message != nullptr ? bus_error.message : "error " + std::to_string(-r);
  bool unreachable = sd_bus_error_has_names(&bus_error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                            SD_BUS_ERROR_NO_SERVER, SD_BUS_ERROR_DISCONNECTED);
  return unreachable ? ServiceManagerResult::kUnreachable : ServiceManagerResult::kFailed;
}

// Calls `member` with the one unit and the flags; then Reload.
ServiceManagerResult ChangeUnit(const char* member, const char* types, const std::string& unit, bool enable,
                                std::string* error) {
  SystemBus bus;
  if (bus.get() == nullptr) {
    if (error != nullptr) *error = "no system bus";
    return ServiceManagerResult::kUnreachable;
  }
  sd_bus_error bus_error = SD_BUS_ERROR_NULL;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &call, kSystemd, kManagerPath, kManager, member);
  // sd-bus wants a null-terminated array of char*; the cast only fits that type, since appending
  // copies the strings into the message.
  char* units[] = {const_cast<char*>(unit.c_str()), nullptr};
  // Each step runs only while r is not negative, so the first failure is what reaches Outcome.
  if (r >= 0) r = sd_bus_message_append_strv(call, units);
  // The count of integers must match types: "bb" takes 0 and 1, "b" only 0.
  if (r >= 0) r = enable ? sd_bus_message_append(call, types, 0, 1) : sd_bus_message_append(call, types, 0);
  if (r >= 0) r = sd_bus_call(bus.get(), call, 0, &bus_error, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  // Cleared because the unref after Reload also runs when Reload is skipped, and would otherwise
  // release this reply twice.
  reply = nullptr;
  // A failure here becomes the result although the unit change before it has succeeded.
  if (r >= 0) r = sd_bus_call_method(bus.get(), kSystemd, kManagerPath, kManager, "Reload", &bus_error, &reply, "");
  sd_bus_message_unref(reply);
  ServiceManagerResult result = Outcome(r, bus_error, error);
  sd_bus_error_free(&bus_error);
  return result;
}

}  // namespace

ServiceManagerResult EnableUnit(const std::string& unit, std::string* error) {
  // EnableUnitFiles(files, runtime = false, force = true)
  return ChangeUnit("EnableUnitFiles", "bb", unit, true, error);
}

ServiceManagerResult DisableUnit(const std::string& unit, std::string* error) {
  // DisableUnitFiles(files, runtime = false)
  return ChangeUnit("DisableUnitFiles", "b", unit, false, error);
}

// The 0 leaves NOTIFY_SOCKET in the environment, so later notifications still find systemd.
void NotifyServiceManager(const std::string& state) { sd_notify(0, state.c_str()); }

}  // namespace platform
