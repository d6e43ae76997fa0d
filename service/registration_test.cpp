// Tests of the bus files a registration writes, and of the policy on a bus.
#include "service/registration.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <string>

#include "interfaces/zav_serve_lib_bus.h"
#include "platform/file_system.h"
#include "testing/private_bus.h"
#include "testing/test_system_root.h"

namespace {

using platform::ConfigScope;

// Checks registration by the text it leaves on disk, and the policy by the answers of a bus that
// loads it. One parameterized test runs a register and unregister cycle for both scopes below a
// temporary root. The policy tests compare the generated text, then let an unprivileged process
// try to own and call the name, with its findings carried back as an exit code. Reading a file
// yields an empty string on failure, so a missing file shows up as a failed comparison.
std::string Read(const std::string& path) {
  std::string content;
  if (platform::Result<std::string> content_read = platform::ReadWholeFile(path);
      content_read.ok()) {
    content = std::move(content_read).value();
  }
  return content;
}

class RegistrationTest : public ::testing::TestWithParam<ConfigScope> {
 protected:
  // A fatal failure here keeps gtest from running the test body, so nothing is registered without
  // a temporary root.
  void SetUp() override { ASSERT_FALSE(root_.path().empty()); }
  TestSystemRoot root_;
};

TEST_P(RegistrationTest, WritesEachFileOnceAndUnregisteringRemovesThem) {
  ConfigScope scope = GetParam();
  ASSERT_EQ(RegisterServer(scope, "/old/zavserve"), S_OK);
  // The second call differs in path and unit, so a leftover of the first would be visible in the
  // text.
  ASSERT_EQ(RegisterServer(scope, "/usr/lib/zavserve/zavserve", "zavserve.service"), S_OK);

  std::string activation = Read(ActivationFile(scope));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the keys after it depend on the scope.
  EXPECT_EQ(activation.rfind("[D-BUS Service]\nName=com.caldrin.ZAVServe\nExec=\"/usr/lib/zavserve/zavserve\"\n", 0),
            0u)
      << activation;
  EXPECT_EQ(activation.find("/old/"), std::string::npos);
  if (scope == ConfigScope::kMachine) {
    EXPECT_EQ(ActivationFile(scope), root_.path() + "/usr/share/dbus-1/system-services/com.caldrin.ZAVServe.service");
    EXPECT_NE(activation.find("User=root\nSystemdService=zavserve.service\n"), std::string::npos);
    EXPECT_NE(Read(PolicyFile()).find("<policy user=\"root\">"), std::string::npos);
  } else {
    EXPECT_EQ(ActivationFile(scope), root_.path() + "/user-data/dbus-1/services/com.caldrin.ZAVServe.service");
    EXPECT_EQ(activation.find("User="), std::string::npos);
    // PolicyFile takes no scope and names the machine file, so this shows that a user registration
    // does not write it.
    EXPECT_FALSE(platform::PathExists(PolicyFile()));
  }
  for (const auto& description : kBusInterfaces) {
    EXPECT_EQ(Read(InterfaceFile(scope, description.name)), description.introspection);
  }
  EXPECT_TRUE(platform::PathExists(InterfaceFile(scope, "com.caldrin.ZAVServe.Factory")));
  std::vector<platform::DirEntry> entries;
  // InterfaceFile(scope, "x") ends in "x.xml"; cutting those five characters leaves the interfaces
  // folder.
  platform::Result<std::vector<platform::DirEntry>> entries_read = platform::ListDirectory(
      InterfaceFile(scope, "x").substr(0, InterfaceFile(scope, "x").size() - 5), "*");
  ASSERT_TRUE(entries_read.ok()) << entries_read.status().ToString();
  if (entries_read.ok()) entries = std::move(entries_read).value();
  // The two extra files are the adapter's Factory and Object interfaces. An exact count also shows
  // that registering twice added no further files.
  EXPECT_EQ(entries.size(), std::size(kBusInterfaces) + 2);
  // No class keys: nothing on Linux would read them.
  EXPECT_FALSE(platform::ConfigKeyExists(scope, "CLSID"));

  ASSERT_EQ(UnregisterServer(scope), S_OK);
  EXPECT_FALSE(platform::PathExists(ActivationFile(scope)));
  EXPECT_FALSE(platform::PathExists(PolicyFile()));
  EXPECT_FALSE(platform::PathExists(InterfaceFile(scope, "com.caldrin.ZAVServe.IZAVMaster")));
  EXPECT_EQ(UnregisterServer(scope), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Scopes, RegistrationTest, ::testing::Values(ConfigScope::kMachine, ConfigScope::kUser));

TEST(BusPolicyTest, OnlyRootOwnsAndOnlyRootAndTheGroupsCall) {
  // Groups every Debian system has; one it lacks is left out.
  std::string policy = BusPolicy(" adm, no-such-group-here ,sudo");
  // The whole text is compared, so blanks around "adm" must be trimmed and the group blocks must
  // follow the order of the setting.
  EXPECT_EQ(policy,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <policy context=\"default\">\n    <deny own=\"com.caldrin.ZAVServe\"/>\n"
            "    <deny send_destination=\"com.caldrin.ZAVServe\"/>\n  </policy>\n"
            "  <policy user=\"root\">\n    <allow own=\"com.caldrin.ZAVServe\"/>\n"
            "    <allow send_destination=\"com.caldrin.ZAVServe\"/>\n  </policy>\n"
            "  <policy group=\"adm\">\n    <allow send_destination=\"com.caldrin.ZAVServe\"/>\n  </policy>\n"
            "  <policy group=\"sudo\">\n    <allow send_destination=\"com.caldrin.ZAVServe\"/>\n"
            "  </policy>\n</busconfig>\n");
  // A group name that could carry markup is refused, and so is registration.
  EXPECT_EQ(BusPolicy("zavserve,\"/><allow own=\"*"), "");
  TestSystemRoot root;
  // The blank inside "a b" survives trimming, so IsGroupName refuses it.
  ASSERT_TRUE(platform::WriteConfigValue(ConfigScope::kMachine, "Settings", "AllowedGroups", "a b"));
  EXPECT_EQ(RegisterServer(ConfigScope::kMachine, "/usr/lib/zavserve/zavserve"), E_INVALIDARG);
  // The setting is still "a b", but the path is checked before it is read, so the quote causes
  // this refusal.
  EXPECT_EQ(RegisterServer(ConfigScope::kMachine, "/usr/lib/zav\"serve"), E_INVALIDARG);
  EXPECT_FALSE(platform::PathExists(ActivationFile(ConfigScope::kMachine)));
}

// Runs `body` in a child process as user nobody; its exit code is the result.
int AsOutsider(int (*body)(const std::string& address), const std::string& address) {
  pid_t child = fork();
  if (child == 0) {
    // The user id must go last: once root is given up, the process may no longer change its
    // groups. Without root there is nothing to drop, and the child keeps its user.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // `_exit` skips the exit handlers and the buffered output inherited from the test process.
    // Only the low eight bits of the result reach the parent.
    _exit(body(address));
  }
  int status = 0;
  waitpid(child, &status, 0);
  // 101 means that the child did not exit by itself; like 100 and 102 it lies outside the results
  // 0 to 3 of TryOwnAndCall.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

int TryOwnAndCall(const std::string& address) {
  BusConnection outsider(address);
  if (!outsider) return 102;
  int refused = 0;
  if (sd_bus_request_name(outsider.get(), "com.caldrin.ZAVServe", 0) == -EACCES) refused |= 1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_call_method(outsider.get(), "com.caldrin.ZAVServe", "/com/caldrin/ZAVServe/Factory",
                     "com.caldrin.ZAVServe.Factory", "CreateInstance", &error, nullptr, "s", "User");
  // Only an access denial sets bit 2. Another failure, such as a name without an owner, leaves it
  // clear, so it cannot pass for a refusal by the policy.
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) refused |= 2;
  sd_bus_error_free(&error);
  return refused;
}

TEST(BusPolicyTest, ABusLoadingThePolicyRefusesAnOutsider) {
  TestSystemRoot root;
  ASSERT_EQ(RegisterServer(ConfigScope::kMachine, "/usr/lib/zavserve/zavserve"), S_OK);
  // The bus is given the file that RegisterServer has just written, so the registration must come
  // first.
  PrivateBus bus(PolicyFile());
  ASSERT_FALSE(bus.address().empty());
  if (getuid() != 0) {
    // Not root: this process is the outsider itself.
    BusConnection self(bus.address());
    EXPECT_EQ(sd_bus_request_name(self.get(), "com.caldrin.ZAVServe", 0), -EACCES);
    return;
  }
  // Root owns the name; nobody may neither own nor call it.
  BusConnection owner(bus.address());
  // The owner stays connected while the child calls, so the call has a destination and its denial
  // comes from the policy.
  ASSERT_GE(sd_bus_request_name(owner.get(), "com.caldrin.ZAVServe", 0), 0);
  // 3 is 1 for the refused ownership plus 2 for the refused call; 1 or 2 alone would mean that the
  // other attempt was not denied.
  EXPECT_EQ(AsOutsider(&TryOwnAndCall, bus.address()), 3);
}

}  // namespace
