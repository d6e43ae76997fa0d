// PrivateBus: a dbus-daemon of the test's own, with a configuration the test
// writes; BusConnection: a client connection to it on sd-bus.
#ifndef TESTING_PRIVATE_BUS_H_
#define TESTING_PRIVATE_BUS_H_

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "testing/test_folder.h"

class PrivateBus {
 public:
  // `policy_include`: a policy file the daemon loads after its default, which
  // lets everyone call and, without a policy file, own any name (an
  // allow own="*" would outweigh the file's denials). With a policy file every
  // user may connect, as on a system bus. `max_message_bytes`: the largest
  // message the daemon carries (a system bus's is 32 MiB); `limits`, others
  // by their names in the daemon's configuration. The rest are dbus-daemon's
  // own, a system bus's.
  explicit PrivateBus(const std::string& policy_include = "", uint64_t max_message_bytes = uint64_t{128} << 20,
                      const std::map<std::string, uint64_t>& limits = {}) {
    std::string limit_lines;
    for (const auto& [name, value] : limits) {
      limit_lines += "  <limit name=\"" + name + "\">" + std::to_string(value) + "</limit>\n";
    }
    std::string config = folder_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:tmpdir=/tmp</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
        << (policy_include.empty() ? "    <allow own=\"*\"/>\n" : "    <allow user=\"*\"/>\n") << "  </policy>\n"
           "  <limit name=\"max_message_size\">"
        << max_message_bytes << "</limit>\n"
        << limit_lines << (policy_include.empty() ? "" : "  <include>" + policy_include + "</include>\n") << "</busconfig>\n";
    int out[2];
    if (pipe(out) != 0) return;
    std::string config_arg = "--config-file=" + config;
    pid_ = fork();
    if (pid_ == 0) {
      // The daemon ends with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    close(out[1]);
    char buffer[512];
    ssize_t got = pid_ > 0 ? read(out[0], buffer, sizeof(buffer) - 1) : -1;
    close(out[0]);
    if (got > 0) {
      address_.assign(buffer, got);
      while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
  }
  ~PrivateBus() { Stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

  // Ends the daemon now, as a bus that stops or restarts; every connection to it is gone.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  TestFolder folder_;
  pid_t pid_ = -1;
  std::string address_;
};

class BusConnection {
 public:
  explicit BusConnection(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
    }
  }
  ~BusConnection() { Close(); }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  sd_bus* get() const { return bus_; }
  explicit operator bool() const { return bus_ != nullptr; }
  void Close() { bus_ = sd_bus_flush_close_unref(bus_); }

 private:
  sd_bus* bus_ = nullptr;
};

#endif  // TESTING_PRIVATE_BUS_H_
