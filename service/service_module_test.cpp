// Tests of the registration switches and the service's installation, against
// a throw-away root and a private bus standing in for the system bus.
#include "service/service_module.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "service/registration.h"
#include "testing/private_bus.h"
#include "testing/test_system_root.h"

namespace {

using platform::ConfigScope;

// systemd's manager on the private bus: records the calls it answers.
class FakeSystemd {
 public:
  // The object and the name are in place before the thread starts, so a client finds the manager
  // at once. From then on only the thread uses the connection, which sd-bus does not allow two
  // threads to share at the same time.
  explicit FakeSystemd(const std::string& address) : bus_(address) {
    // Static because sd-bus keeps a pointer to the table, which must outlive this constructor.
    static const sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", &Record, 0),
        SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", &Record, 0),
        SD_BUS_METHOD("Reload", "", "", &Record, 0),
        SD_BUS_VTABLE_END,
    };
    // `this` comes back as `self` in Record. Without a slot to hold, the registration lasts as
    // long as the connection.
    sd_bus_add_object_vtable(bus_.get(), nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                             kManager, this);
    sd_bus_request_name(bus_.get(), "org.freedesktop.systemd1", 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        // A positive result means that something was handled and more may be queued, so the loop
        // goes round without waiting. Otherwise it sleeps for at most 20,000 microseconds, which
        // also bounds how long a stop goes unnoticed to about 20 ms.
        if (sd_bus_process(bus_.get(), nullptr) <= 0) sd_bus_wait(bus_.get(), 20000);
      }
    });
  }
  ~FakeSystemd() {
    stop_ = true;
    // The thread uses the connection and the list, so it must end before the members are
    // destroyed; destroying a joinable std::thread would also terminate the program.
    thread_.join();
  }
  // Only after the calls have returned.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  static int Record(sd_bus_message* message, void* self, sd_bus_error*) {
    std::string member = sd_bus_message_get_member(message);
    // Noted before the reply is sent, so a caller that has its answer can rely on the entry being
    // in the list.
    static_cast<FakeSystemd*>(self)->calls_.push_back(member);
    // The values must fit the signature declared in the table: 1 is the boolean, and 0 is the
    // length of an empty array, which needs no further arguments.
    if (member == "EnableUnitFiles") return sd_bus_reply_method_return(message, "ba(sss)", 1, 0);
    if (member == "DisableUnitFiles") return sd_bus_reply_method_return(message, "a(sss)", 0);
    return sd_bus_reply_method_return(message, "");
  }

  BusConnection bus_;
  // Set by the test's thread and read by the worker, hence atomic.
  std::atomic<bool> stop_{false};
  std::vector<std::string> calls_;
  std::thread thread_;
};

class ServiceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ASSERT_FALSE(system_bus_.address().empty());
    // D-Bus clients take the system bus address from this variable, which turns the module's calls
    // to systemd towards the private bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus_.address().c_str(), 1);
  }
  // The fixture's bus ends with the test, so its address must not stay behind for later ones.
  void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  TestSystemRoot root_{kConfigFolderName};
  PrivateBus system_bus_;
  CZAVServeModule module_;
};

TEST_F(ServiceModuleTest, RegistrationSwitchesWriteAndRemoveTheAppIdAndTheBusFiles) {
  for (auto [add, remove, scope] : {std::tuple{CommandSwitch::kRegServer, CommandSwitch::kUnregServer, ConfigScope::kMachine},
                                    std::tuple{CommandSwitch::kRegServerPerUser, CommandSwitch::kUnregServerPerUser,
                                               ConfigScope::kUser}}) {
    ASSERT_EQ(module_.RunSwitch(add, "/usr/lib/zavserve/zavserve"), S_OK);
    // The repeat shows that registering over an existing registration succeeds.
    ASSERT_EQ(module_.RunSwitch(add, "/usr/lib/zavserve/zavserve"), S_OK);
    EXPECT_TRUE(platform::ConfigKeyExists(scope, AppIdKey()));
    // Without this value the key marks a registered server that does not run as a service.
    EXPECT_FALSE(platform::ReadConfigValue(scope, AppIdKey(), "LocalService").has_value());
    EXPECT_TRUE(platform::PathExists(ActivationFile(scope)));
    ASSERT_EQ(module_.RunSwitch(remove, "/usr/lib/zavserve/zavserve"), S_OK);
    EXPECT_FALSE(platform::ConfigKeyExists(scope, AppIdKey()));
    EXPECT_FALSE(platform::PathExists(ActivationFile(scope)));
  }
}

TEST_F(ServiceModuleTest, ServiceWritesTheUnitAndAsksSystemdToEnableIt) {
  std::vector<std::string> calls;
  {
    // The inner block ends this manager, so that the one created further down can take the same
    // bus name.
    FakeSystemd systemd(system_bus_.address());
    ASSERT_EQ(module_.RunSwitch(CommandSwitch::kService, "/usr/lib/zavserve/zavserve"), S_OK);
    // Installed already: a second install changes nothing.
    EXPECT_TRUE(module_.Install("/elsewhere/zavserve"));
    // Any switch first removes the service.
    ASSERT_EQ(module_.RunSwitch(CommandSwitch::kRegServer, "/usr/lib/zavserve/zavserve"), S_OK);
    // Copied because the list goes away with the manager at the end of the block.
    calls = systemd.calls();
  }
  // The first pair comes from kService, the second from the removal that starts kRegServer. The
  // repeated Install adds nothing, and neither does the removal at the start of kService, as no
  // unit file existed yet.
  EXPECT_EQ(calls, (std::vector<std::string>{"EnableUnitFiles", "Reload", "DisableUnitFiles", "Reload"}));
  EXPECT_FALSE(platform::PathExists(ServiceUnitFile()));
  EXPECT_FALSE(platform::ReadConfigValue(ConfigScope::kMachine, AppIdKey(), "LocalService").has_value());

  FakeSystemd systemd(system_bus_.address());
  ASSERT_EQ(module_.RunSwitch(CommandSwitch::kService, "/usr/lib/zavserve/zavserve"), S_OK);
  std::string unit;
  platform::Result<std::string> unit_read = platform::ReadWholeFile(ServiceUnitFile());
  ASSERT_TRUE(unit_read.ok()) << unit_read.status().ToString();
  if (unit_read.ok()) unit = std::move(unit_read).value();
  // Compared as a whole, so a change to UnitText must be repeated here.
  EXPECT_EQ(unit,
            "[Unit]\nDescription=ZAVService\nRequires=dbus.service\nAfter=dbus.service\n\n"
            "[Service]\nType=notify\nExecStart=\"/usr/lib/zavserve/zavserve\"\nRestart=on-failure\n"
            "LimitNOFILE=65536\n\n"
            "[Install]\nWantedBy=multi-user.target\n");
  // An optional equals a text only when it holds a value, so a missing setting fails here too.
  EXPECT_EQ(platform::ReadConfigValue(ConfigScope::kMachine, AppIdKey(), "LocalService"), "ZAVServe");
  std::string activation;
  platform::Result<std::string> activation_read =
      platform::ReadWholeFile(ActivationFile(ConfigScope::kMachine));
  ASSERT_TRUE(activation_read.ok()) << activation_read.status().ToString();
  if (activation_read.ok()) activation = std::move(activation_read).value();
  EXPECT_NE(activation.find("SystemdService=zavserve.service\n"), std::string::npos);
}

TEST_F(ServiceModuleTest, WithoutSystemdTheServiceIsNotInstalled) {
  testing::internal::CaptureStderr();
  // No FakeSystemd runs in this test, so the bus has no owner for systemd's name and Install takes
  // its unreachable branch.
  EXPECT_EQ(module_.RunSwitch(CommandSwitch::kService, "/usr/lib/zavserve/zavserve"), E_FAIL);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open Service Manager"), std::string::npos);
  // Install had written the unit before asking systemd, so its absence shows that the failed
  // attempt was undone.
  EXPECT_FALSE(platform::PathExists(ServiceUnitFile()));
}

}  // namespace
