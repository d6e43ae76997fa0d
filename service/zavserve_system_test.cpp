// System test: the built program as a local server on a private dbus-daemon,
// driven over the bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "service/product_names.h"
#include "testing/bus_calls.h"
#include "testing/private_bus.h"
#include "testing/raw_bus_client.h"
#include "testing/running_host.h"
#include "testing/test_system_root.h"

namespace {

constexpr char kName[] = "com.caldrin.ZAVServe";
constexpr char kMaster[] = "/com/caldrin/ZAVServe/obj/ZAVMaster/1";
constexpr char kMasterInterface[] = "com.caldrin.ZAVServe.IZAVMaster";

pid_t StartProgram(const char* argument, const std::string& output) {
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    FILE* out = std::freopen(output.c_str(), "w", stdout);
    (void)out;
    execl(ZAVSERVE_PROGRAM, "zavserve", argument, nullptr);
    _exit(127);
  }
  return child;
}

int WaitForExit(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ZavserveSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    unsetenv("DBUS_STARTER_ADDRESS");
    ASSERT_EQ(WaitForExit(StartProgram("-RegServerPerUser", root_.path() + "/register.out")), 0);
    server_ = StartProgram(nullptr, Output());
    client_ = std::make_unique<BusConnection>(bus_.address());
    ASSERT_TRUE(*client_);
    for (int wait = 0; wait < 500 && !NameOwned(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(NameOwned()) << "the server did not take its name";
    // As the administration program does: wait until the engine has loaded
    // its lists, so nothing added here races the load.
    sd_bus_message_unref(Call(kMaster, kMasterInterface, "SyncStartup"));
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGKILL);
      WaitForExit(server_);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  std::string Output() const { return root_.path() + "/server.out"; }

  bool NameOwned() {
    int owned = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(client_->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", kName) >= 0) {
      sd_bus_message_read(reply, "b", &owned);
    }
    sd_bus_message_unref(reply);
    return owned;
  }

  // Calls a method without arguments or with one text or one path; returns
  // the reply (to unref) or null with the error's name.
  sd_bus_message* Call(const std::string& path, const char* interface, const char* member, const char* types = "",
                       const char* value = nullptr, std::string* error_name = nullptr) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = value == nullptr
                ? sd_bus_call_method(client_->get(), kName, path.c_str(), interface, member, &error, &reply, "")
                : sd_bus_call_method(client_->get(), kName, path.c_str(), interface, member, &error, &reply, types,
                                     value);
    if (r < 0 && error_name != nullptr) *error_name = error.name != nullptr ? error.name : "?";
    sd_bus_error_free(&error);
    return r < 0 ? nullptr : reply;
  }

  std::string Create(sd_bus* client, const char* class_name) {
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    std::string result;
    if (sd_bus_call_method(client, kName, "/com/caldrin/ZAVServe/Factory", "com.caldrin.ZAVServe.Factory",
                           "CreateInstance", nullptr, &reply, "s", class_name) >= 0 &&
        sd_bus_message_read(reply, "o", &path) >= 0) {
      result = path;
    }
    sd_bus_message_unref(reply);
    return result;
  }

  std::string Introspect(const std::string& path) {
    sd_bus_message* reply = Call(path, "org.freedesktop.DBus.Introspectable", "Introspect");
    const char* xml = "";
    if (reply != nullptr) sd_bus_message_read(reply, "s", &xml);
    std::string text = xml;
    sd_bus_message_unref(reply);
    return text;
  }

  TestSystemRoot root_{kConfigFolderName, kSystemRootVariable};
  PrivateBus bus_;
  pid_t server_ = -1;
  std::unique_ptr<BusConnection> client_;
};

TEST_F(ZavserveSystemTest, ServesTheLibraryAndStopsOnceOnSigterm) {
  // Introspection shows each class's interface with its members.
  std::string user = Create(client_->get(), "User");
  ASSERT_EQ(user.rfind("/com/caldrin/ZAVServe/obj/User/", 0), 0u) << user;
  std::string group = Create(client_->get(), "SyncGroup");
  std::string event = Create(client_->get(), "EventNotification");
  struct Expected {
    std::string path;
    std::vector<std::string> fragments;
  } expected[] = {
      {kMaster,
       {"<interface name=\"com.caldrin.ZAVServe.IZAVMaster\">", "<method name=\"GetStorageFolderWithLeastFreeSpace\">",
        "<interface name=\"com.caldrin.ZAVServe._IZAVMasterEvents\">", "<signal name=\"ServiceShutdown\">",
        "<interface name=\"com.caldrin.ZAVServe.Object\">"}},
      {user, {"<interface name=\"com.caldrin.ZAVServe.IUser\">", "<method name=\"put_SyncGroupId\">"}},
      {group, {"<interface name=\"com.caldrin.ZAVServe.ISyncGroup\">", "<method name=\"put_StorageFolder\">"}},
      {event, {"<interface name=\"com.caldrin.ZAVServe.IEventNotification\">", "<method name=\"GetIntegerAtIndex\">"}},
      {"/com/caldrin/ZAVServe/Factory", {"<method name=\"CreateInstance\">"}},
  };
  for (const Expected& object : expected) {
    std::string xml = Introspect(object.path);
    for (const std::string& fragment : object.fragments) {
      EXPECT_NE(xml.find(fragment), std::string::npos) << object.path << ": " << fragment;
    }
  }

  // A user made, named, added and read back through its path.
  sd_bus_message_unref(Call(user, "com.caldrin.ZAVServe.IUser", "put_FriendlyName", "s", "Alice"));
  std::string error;
  sd_bus_message* reply = Call(kMaster, kMasterInterface, "AddUser", "o", user.c_str(), &error);
  ASSERT_NE(reply, nullptr) << error;
  sd_bus_message_unref(reply);
  reply = Call(kMaster, kMasterInterface, "get_UserCount");
  int written = 0;
  uint32_t count = 0;
  ASSERT_GE(sd_bus_message_read(reply, "bu", &written, &count), 0);
  sd_bus_message_unref(reply);
  EXPECT_EQ(count, 1u);
  sd_bus_error bus_error = SD_BUS_ERROR_NULL;
  ASSERT_GE(sd_bus_call_method(client_->get(), kName, kMaster, kMasterInterface, "GetUserAtIndex", &bus_error, &reply,
                               "u", 0u),
            0);
  const char* listed_path = nullptr;
  ASSERT_GE(sd_bus_message_read(reply, "o", &listed_path), 0);
  std::string listed = listed_path;
  sd_bus_message_unref(reply);
  EXPECT_EQ(listed, user);
  reply = Call(listed, "com.caldrin.ZAVServe.IUser", "get_FriendlyName");
  const char* name = nullptr;
  ASSERT_GE(sd_bus_message_read(reply, "bs", &written, &name), 0);
  EXPECT_STREQ(name, "Alice");
  sd_bus_message_unref(reply);

  // The file host answers a request for an unknown user with a frame whose
  // header carries the status.
  std::string file_host = Create(client_->get(), "FileHost");
  ASSERT_EQ(file_host.rfind("/com/caldrin/ZAVServe/obj/FileHost/", 0), 0u) << file_host;
  sd_bus_message* stats = nullptr;
  ASSERT_GE(sd_bus_call_method(client_->get(), kName, file_host.c_str(), "com.caldrin.ZAVServe.IFileHost", "GetStats",
                               nullptr, &stats, "siay", "no-such-user", 1, 0),
            0);
  int answered = 0;
  ASSERT_GE(sd_bus_message_read(stats, "b", &answered), 0);
  EXPECT_TRUE(answered);
  const void* frame = nullptr;
  size_t frame_size = 0;
  ASSERT_GE(sd_bus_message_read_array(stats, 'y', &frame, &frame_size), 0);
  ASSERT_GE(frame_size, 12u);
  const auto* bytes = static_cast<const uint8_t*>(frame);
  EXPECT_EQ(std::string(bytes, bytes + 4), "zavp");
  uint32_t status = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  EXPECT_NE(status, 0u);
  sd_bus_message_unref(stats);

  // A caller that leaves takes its references with it.
  std::string left_behind;
  {
    BusConnection other(bus_.address());
    left_behind = Create(other.get(), "User");
    ASSERT_FALSE(left_behind.empty());
  }
  std::string unknown;
  for (int wait = 0; wait < 1000 && unknown.empty(); ++wait) {
    sd_bus_message_unref(Call(left_behind, "com.caldrin.ZAVServe.IUser", "SaveSettings", "", nullptr, &unknown));
    if (unknown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(unknown, "org.freedesktop.DBus.Error.UnknownObject");

  // SIGHUP is said and ignored; SIGTERM (twice) gives one ServiceShutdown.
  int shutdowns = 0;
  ASSERT_GE(sd_bus_match_signal(
                client_->get(), nullptr, nullptr, kMaster, "com.caldrin.ZAVServe._IZAVMasterEvents", "ServiceShutdown",
                [](sd_bus_message*, void* count, sd_bus_error*) {
                  ++*static_cast<int*>(count);
                  return 0;
                },
                &shutdowns),
            0);
  kill(server_, SIGHUP);
  reply = Call(kMaster, kMasterInterface, "get_UserCount");
  EXPECT_NE(reply, nullptr);
  sd_bus_message_unref(reply);
  kill(server_, SIGTERM);
  kill(server_, SIGTERM);
  EXPECT_EQ(WaitForExit(server_), 0);
  server_ = -1;
  // Wait for the signal (generously: a loaded machine delays the daemon), then
  // a little longer so that a second one would be seen.
  for (int round = 0; round < 1000 && shutdowns == 0; ++round) {
    while (sd_bus_process(client_->get(), nullptr) > 0) {
    }
    if (shutdowns == 0) sd_bus_wait(client_->get(), 10000);
  }
  for (int round = 0; round < 20; ++round) {
    while (sd_bus_process(client_->get(), nullptr) > 0) {
    }
    sd_bus_wait(client_->get(), 10000);
  }
  EXPECT_EQ(shutdowns, 1);
  std::string output;
  platform::Result<std::string> output_read = platform::ReadWholeFile(Output());
  ASSERT_TRUE(output_read.ok()) << output_read.status().ToString();
  if (output_read.ok()) output = std::move(output_read).value();
  EXPECT_EQ(output, "Service started/resumed\nBad service request\n");
}

// How much of the host's messages the bus daemon holds (read from the host,
// not yet written to their callers), by its statistics; -1 when unknown.
int64_t BytesHeldOfHost(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  int64_t held = -1;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
                         "GetConnectionStats", nullptr, &reply, "s", kName) >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
    const char* key = nullptr;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0 && sd_bus_message_read(reply, "s", &key) > 0) {
      uint32_t value = 0;
      if (std::string(key) == "IncomingBytes" && sd_bus_message_read(reply, "v", "u", &value) > 0) {
        held = value;
        break;
      }
      if (sd_bus_message_skip(reply, "v") < 0 || sd_bus_message_exit_container(reply) < 0) break;
    }
  }
  sd_bus_message_unref(reply);
  return held;
}

// A caller that never reads the answers to its calls stalls the bus for the
// host: once the daemon holds as much of the host's messages as it reads of
// one connection, it reads no more of them, and the host's every message
// waits. SIGTERM still ends the host: its last messages get a few seconds.
TEST(StalledBusTest, SigtermEndsTheHostWhileTheBusTakesNoneOfItsMessages) {
  // The daemon reads little of a connection ahead, and lets one caller await
  // many answers.
  constexpr int64_t kHeldBytes = int64_t{128} << 10;
  PrivateBus bus("", uint64_t{128} << 20, {{"max_incoming_bytes", kHeldBytes}, {"max_replies_per_connection", 65536}});
  RunningHost host(ZAVSERVE_PROGRAM, bus.address());
  ASSERT_FALSE(host.StartRegistered().empty());
  RawBusClient never_reads(bus.address());
  ASSERT_TRUE(never_reads);
  // The host has taken every call sent before one that copies its log into
  // `folder` once the copy is there (the calls of one caller run in order).
  // The limit holds this caller's calls too: while the daemon has 128 KiB of
  // them not yet taken by the host, it leaves the rest of what it read
  // unparsed until more comes on the connection, so a ping each second
  // moves the last ones on when the host reads slowly.
  auto taken_by_host = [&](const std::string& folder) {
    if (!platform::CreateFolder(folder).ok() ||
        !never_reads.CallWithTexts(kName, kMaster, kMasterInterface, "CopyDiagnosticLogs", {folder})) {
      return false;
    }
    for (int wait = 1; wait <= 6000; ++wait) {
      if (!std::filesystem::is_empty(folder)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (wait % 50 == 0 && !never_reads.CallWithTexts("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus.Peer", "Ping", {})) {
        return false;
      }
    }
    return false;
  };
  auto introspect = [&](uint64_t times) {
    for (uint64_t call = 0; call < times; ++call) {
      if (!never_reads.CallWithTexts(kName, kMaster, "org.freedesktop.DBus.Introspectable", "Introspect", {})) {
        return false;
      }
    }
    return true;
  };
  // Its first call, answered while the bus takes the host's messages: the
  // host asks the bus who the caller is only once.
  ASSERT_TRUE(taken_by_host(host.root() + "/before"));
  sd_bus_message* answer = nullptr;
  const char* xml = "";
  ASSERT_GE(sd_bus_call_method(host.admin(), kName, kMaster, "org.freedesktop.DBus.Introspectable", "Introspect",
                               nullptr, &answer, ""),
            0);
  ASSERT_GE(sd_bus_message_read(answer, "s", &xml), 0);
  const uint64_t introspection_bytes = std::strlen(xml);
  sd_bus_message_unref(answer);
  int64_t held = 0;
  for (int round = 0; round < 100 && (held = BytesHeldOfHost(host.admin())) < kHeldBytes; ++round) {
    ASSERT_TRUE(introspect(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(held, kHeldBytes) << "the bus kept taking the host's messages";
  // Answers made since, more than the 16 MiB of the host's socket (sd-bus
  // asks for 8 MiB, which the kernel doubles), wait in the host itself.
  ASSERT_TRUE(introspect((uint64_t{24} << 20) / introspection_bytes + 1));
  ASSERT_TRUE(taken_by_host(host.root() + "/after"));

  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  // Far beyond the few seconds the stop takes: a host still running then
  // waits for the caller to leave.
  EXPECT_EQ(host.WaitForEnd(std::chrono::seconds(60)), 0) << "still running 60 s after SIGTERM";
}

// The README's administration script, run as its reader runs it against a
// fresh installation; what it says it did is read back over the bus.
TEST(AdministrationScriptTest, TheReadmesScriptAddsUsersAndAGroupAndReadsStatsAndHistory) {
  const std::string script = std::string(ZAV_SOURCE_DIR) + "/scripts/admin_example.py";
  std::string readme, script_text;
  platform::Result<std::string> readme_read =
      platform::ReadWholeFile(std::string(ZAV_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme_read.ok()) << readme_read.status().ToString();
  if (readme_read.ok()) readme = std::move(readme_read).value();
  platform::Result<std::string> script_text_read = platform::ReadWholeFile(script);
  ASSERT_TRUE(script_text_read.ok()) << script_text_read.status().ToString();
  if (script_text_read.ok()) script_text = std::move(script_text_read).value();
  EXPECT_NE(readme.find("```python\n" + script_text + "```\n"), std::string::npos)
      << "README.md must show " << script << " as it stands";

  RunningHost host(ZAVSERVE_PROGRAM);
  ASSERT_FALSE(host.StartRegistered().empty());
  std::string storage = host.root() + "/storage";
  ASSERT_TRUE(platform::CreateFolder(storage).ok());  // the limit counts only on a volume found
  std::string output_path = host.root() + "/script.out";
  pid_t child = fork();
  if (child == 0) {
    if (std::freopen(output_path.c_str(), "w", stdout) == nullptr) _exit(126);
    dup2(1, 2);
    execl(script.c_str(), "admin_example.py", storage.c_str(), "--limit", "5000000", nullptr);
    _exit(127);
  }
  int status = WaitForExit(child);
  std::string output;
  platform::Result<std::string> output_read = platform::ReadWholeFile(output_path);
  ASSERT_TRUE(output_read.ok()) << output_read.status().ToString();
  if (output_read.ok()) output = std::move(output_read).value();
  ASSERT_EQ(status, 0) << output;

  std::smatch user, group, stats;
  ASSERT_TRUE(std::regex_search(output, user, std::regex("user (alice-\\w+): ([-0-9a-f]{36})\n")))
      << output;
  ASSERT_TRUE(std::regex_search(
      output, group, std::regex("sync group team-\\w+: ([-0-9a-f]{36}), members ([-0-9a-f]{36}) ([-0-9a-f]{36})\n")))
      << output;
  // A new user that never wrote: no storage used, no write date.
  EXPECT_NE(output.find("statistics of " + user.str(1) + ": tb=5000000 ub=0 bwl=0 ubw=0 bwlr=0 lwd=0\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(" UserLogin " + user.str(2) + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" UserLogout " + user.str(2) + "\n"), std::string::npos) << output;

  using testing_bus::GetText;
  using testing_bus::GetValue;
  using testing_bus::kUserInterface;
  testing_bus::BusAdmin admin(host.admin());
  std::string alice = admin.UserPath(user.str(2));
  ASSERT_FALSE(alice.empty());
  EXPECT_EQ(GetText(host.admin(), alice, kUserInterface, "get_StorageFolder"), storage);
  EXPECT_EQ(GetValue<uint64_t>(host.admin(), alice, kUserInterface, "get_StorageLimit", 't'), 5000000u);
  // Its client's login activated it.
  EXPECT_EQ(GetValue<int>(host.admin(), alice, kUserInterface, "get_IsActivated", 'b'), 1);
  EXPECT_FALSE(admin.SyncGroupPath(group.str(1)).empty());
  for (int member = 2; member <= 3; ++member) {
    std::string path = admin.UserPath(group.str(member));
    ASSERT_FALSE(path.empty()) << member;
    EXPECT_EQ(GetText(host.admin(), path, kUserInterface, "get_SyncGroupId"), group.str(1));
    EXPECT_EQ(GetValue<int32_t>(host.admin(), path, kUserInterface, "get_UserType", 'i'), 1);
  }
}

}  // namespace
