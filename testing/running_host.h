// RunningHost: the built host program as a local server on a private
// dbus-daemon (or a bus a benchmark names) with a throw-away root, started,
// stopped with SIGTERM, killed with SIGKILL and started again on the same
// root, for system tests.
#ifndef TESTING_RUNNING_HOST_H_
#define TESTING_RUNNING_HOST_H_

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "host/host_config.h"
#include "platform/config_store.h"
#include "service/product_names.h"
#include "testing/bus_calls.h"
#include "testing/private_bus.h"
#include "testing/test_system_root.h"

class RunningHost {
 public:
  // Generous: the daemon and the host share a loaded machine, maybe under
  // sanitizers. Only a host that never comes up or never goes waits this long.
  static constexpr auto kPatience = std::chrono::seconds(120);

  // `program`: the built zavserve; `bus_address`: the bus to serve on, a
  // private dbus-daemon when empty. The data folder is set to data/ below the
  // root, as an administrator sets DataFolder.
  explicit RunningHost(std::string program, std::string bus_address = "")
      : program_(std::move(program)), address_(std::move(bus_address)) {
    if (address_.empty()) {
      private_bus_ = std::make_unique<PrivateBus>();
      address_ = private_bus_->address();
    }
    if (address_.empty() || root_.path().empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    unsetenv("DBUS_STARTER_ADDRESS");
    data_folder_ = root_.path() + "/data/";
    if (!platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey, "DataFolder",
                                    data_folder_)) {
      data_folder_.clear();
      return;
    }
    admin_ = std::make_unique<BusConnection>(address_);
    if (*admin_) testing_bus::AllowSlowCalls(admin_->get());
  }
  ~RunningHost() {
    Kill();
    admin_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;

  // True when the bus, the root and the administration connection are there.
  bool ready() const { return !data_folder_.empty() && admin_ && *admin_; }

  // Registers the program for the user (-RegServerPerUser); true when it exited 0.
  bool Register() { return ready() && WaitForExit(Spawn("-RegServerPerUser")) == 0; }

  // Starts the program and waits until it owns its name and its engine has
  // loaded (SyncStartup); false when it did not get that far. Output of every
  // run goes to server.out below the root.
  bool Start() {
    if (!ready() || pid_ > 0) return false;
    pid_ = Spawn(nullptr);
    if (pid_ <= 0 || !WaitForName(true)) return false;
    return static_cast<bool>(testing_bus::CallMethod(admin(), testing_bus::kMasterPath,
                                                     testing_bus::kMasterInterface, "SyncStartup", ""));
  }

  // Registers and starts the program as a fresh installation runs, and reads
  // its host id; empty when a step failed.
  std::string StartRegistered() {
    if (!Register() || !Start()) return {};
    return testing_bus::BusAdmin(admin()).HostId().value_or("");
  }

  // SIGTERM; the program's exit status (128 + signal when a signal ended
  // it), -1 when it was not running. Returns once the name is free again.
  int Terminate() { return Stop(SIGTERM); }

  // Waits for the program to end by itself; its exit status as Terminate
  // gives it (also when it ended while Start waited), or -1 when it still
  // runs after `patience`.
  int WaitForEnd(std::chrono::seconds patience = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (pid_ > 0) {
      int status = 0;
      pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        exit_status_ = ExitStatus(status);
        pid_ = -1;
      } else if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return exit_status_;
  }

  // SIGKILL, as a crash or a power cut of the process; returns once the name
  // is free again.
  void Kill() { Stop(SIGKILL); }

  bool running() const { return pid_ > 0; }
  // The program's process id while it runs, else -1.
  pid_t pid() const { return pid_; }
  const std::string& address() const { return address_; }
  const std::string& root() const { return root_.path(); }
  // Where the settings file, the databases and the log are; ends in "/".
  const std::string& data_folder() const { return data_folder_; }
  std::string output_path() const { return root_.path() + "/server.out"; }
  // The administration program's connection, which outlives restarts.
  sd_bus* admin() const { return admin_->get(); }

 private:
  pid_t Spawn(const char* argument) {
    std::string output = output_path();
    pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (std::freopen(output.c_str(), "a", stdout) == nullptr) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      execl(program_.c_str(), "zavserve", argument, nullptr);
      _exit(127);
    }
    return child;
  }

  static int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static int WaitForExit(pid_t child) {
    if (child <= 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return ExitStatus(status);
  }

  int Stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = WaitForExit(pid_);
    pid_ = -1;
    WaitForName(false);
    return status;
  }

  bool NameOwned() {
    int owned = 0;
    sd_bus_message* message = nullptr;
    if (sd_bus_call_method(admin(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &message, "s", testing_bus::kServiceName) >= 0) {
      sd_bus_message_read(message, "b", &owned);
    }
    sd_bus_message_unref(message);
    return owned != 0;
  }

  // Polls until the name is owned (or free); false when that never happened
  // or, while waiting for an owner, the program ended.
  bool WaitForName(bool owned) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (NameOwned() != owned) {
      int status = 0;
      if (owned && waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = ExitStatus(status);
        pid_ = -1;
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::string program_;
  std::string address_;
  TestSystemRoot root_{kConfigFolderName, kSystemRootVariable};
  std::unique_ptr<PrivateBus> private_bus_;
  std::string data_folder_;
  std::unique_ptr<BusConnection> admin_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

#endif  // TESTING_RUNNING_HOST_H_
