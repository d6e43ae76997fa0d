// Tests of class and type-library registration in the configuration store.
#include "interfaces/registration.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/file_system.h"
#include "testing/test_system_root.h"

namespace {

using platform::ConfigScope;
using platform::ReadConfigValue;

// Key of the ZAVMaster class, without a trailing slash; the tests append "/LocalServer32" and
// similar to reach its subkeys.
const std::string kMaster = "CLSID/{3A5C7E91-2B4D-4F60-8E1A-9C0D2F4B6A83}";
const std::string kLibId = "{9D1E3F5A-7B9C-4DB4-B6F8-0A2B4C6D8E0F}";

// GoogleTest builds a new fixture object for each test, so test_root_ is constructed afresh every
// time and the tests do not share it.
class RegistrationTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no registration runs when the
  // root has no path.
  void SetUp() override { ASSERT_FALSE(test_root_.path().empty()); }

  // Returns file names with their ".conf" ending, taken from the CLSID folder of one scope. A
  // listing that fails gives an empty vector, so callers cannot tell a missing folder from an
  // empty one.
  std::vector<std::string> ClassKeys(ConfigScope scope) {
    std::vector<platform::DirEntry> entries;
    std::vector<std::string> names;
    if (platform::ListDirectory(platform::ConfigFolder(scope) + "CLSID", "*.conf", &entries)) {
      for (const auto& entry : entries) names.push_back(entry.name);
    }
    return names;
  }

  // A member rather than a local in SetUp, so that it lives until the test body has finished.
  TestSystemRoot test_root_;
};

TEST_F(RegistrationTest, WritesEveryClassWithTheScriptValues) {
  ASSERT_EQ(RegisterServer(ConfigScope::kMachine, "/opt/zav/bin/zavserve"), S_OK);
  // One file for each registered class; the subkeys written below a class, such as LocalServer32,
  // do not add to the count.
  EXPECT_EQ(ClassKeys(ConfigScope::kMachine).size(), 8u);
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, kMaster, ""), "ZAVMaster Class");
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, kMaster, "AppID"),
            "{AE2F4A6B-8C0D-4EC5-87A9-1B3C5D7E9F1A}");
  EXPECT_TRUE(platform::ConfigKeyExists(ConfigScope::kMachine, kMaster + "/Programmable"));
  // The unnamed value carries the quotes that RegisterClass adds, while ServerExecutable below
  // must equal the path as it was passed in.
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, kMaster + "/LocalServer32", ""),
            "\"/opt/zav/bin/zavserve\"");
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, kMaster + "/LocalServer32", "ServerExecutable"),
            "/opt/zav/bin/zavserve");
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, kMaster + "/TypeLib", ""), kLibId);
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, kMaster + "/Version", ""), "1.0");
  // A second class with a different name shows that the text is built from each class's own entry,
  // as "SyncGroup" plus " Class".
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, "CLSID/{8C0D2E4F-6A8B-4CA3-A5E7-F9A1B3C5D7E9}", ""),
            "SyncGroup Class");
  // The library's name sits on the version key, one level below the library id.
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, "TypeLib/" + kLibId + "/1.0", ""), "ZAVServeLib");
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, "Interface/{C04B6C8D-0E2F-4AE7-A9CB-3D5E7F9A1B3C}", ""),
            "IZAVMaster");
  // The per-user variant is a scope of its own.
  EXPECT_TRUE(ClassKeys(ConfigScope::kUser).empty());
}

// Uses two different paths, so a value left from the first registration can be told from one
// written by the second.
TEST_F(RegistrationTest, RegisteringTwiceLeavesOneKeyPerClassWithTheLastValues) {
  ASSERT_EQ(RegisterServer(ConfigScope::kUser, "/old/zavserve"), S_OK);
  // Left-overs inside a class key go with the rewrite.
  ASSERT_TRUE(platform::WriteConfigValue(ConfigScope::kUser, kMaster, "ThreadingModel", "Both"));
  // Together with the value above, this plants both kinds of left-over: an extra value on the
  // class key and an extra subkey. RegisterClass writes neither, so only its delete can remove
  // them.
  ASSERT_TRUE(platform::WriteConfigValue(ConfigScope::kUser, kMaster + "/ProgID", "", "Stale.1"));
  ASSERT_EQ(RegisterServer(ConfigScope::kUser, "/new/zavserve"), S_OK);

  // Still 8 and not 16, because the second run rewrites the same keys.
  EXPECT_EQ(ClassKeys(ConfigScope::kUser).size(), 8u);
  EXPECT_EQ(ReadConfigValue(ConfigScope::kUser, kMaster + "/LocalServer32", "ServerExecutable"),
            "/new/zavserve");
  EXPECT_FALSE(ReadConfigValue(ConfigScope::kUser, kMaster, "ThreadingModel").has_value());
  EXPECT_FALSE(platform::ConfigKeyExists(ConfigScope::kUser, kMaster + "/ProgID"));
  // Both registrations used the user scope, so the machine scope must have gained no classes.
  EXPECT_TRUE(ClassKeys(ConfigScope::kMachine).empty());
}

TEST_F(RegistrationTest, UnregisteringRemovesTheClassesAndKeepsTheRest) {
  // A class the server does not own, placed in the same CLSID folder, to prove that removal goes
  // key by key.
  const std::string other = "CLSID/{00000000-0000-0000-0000-0000000000AA}";
  const std::string app_id = "AppID/{AE2F4A6B-8C0D-4EC5-87A9-1B3C5D7E9F1A}";
  ASSERT_TRUE(platform::WriteConfigValue(ConfigScope::kMachine, other, "", "Another Class"));
  // The id is the one the server's classes name in their AppID value, yet the key itself belongs
  // to neither registering nor unregistering.
  ASSERT_TRUE(platform::WriteConfigValue(ConfigScope::kMachine, app_id, "LocalService", "ZAVServe"));
  // Registering after the two foreign keys are in place means that it, too, has to leave them
  // untouched.
  ASSERT_EQ(RegisterServer(ConfigScope::kMachine, "/opt/zav/bin/zavserve"), S_OK);

  ASSERT_EQ(UnregisterServer(ConfigScope::kMachine), S_OK);
  // Comparing the whole list checks two things at once: the server's 8 classes are gone and the
  // foreign one is still there.
  EXPECT_EQ(ClassKeys(ConfigScope::kMachine), std::vector<std::string>{"{00000000-0000-0000-0000-0000000000AA}.conf"});
  EXPECT_TRUE(platform::ConfigKeyExists(ConfigScope::kMachine, "CLSID"));
  EXPECT_FALSE(platform::ConfigKeyExists(ConfigScope::kMachine, kMaster + "/LocalServer32"));
  // Unregistering deletes the parent library key, so the missing version key shows that the delete
  // reaches the levels below.
  EXPECT_FALSE(platform::ConfigKeyExists(ConfigScope::kMachine, "TypeLib/" + kLibId + "/1.0"));
  EXPECT_FALSE(platform::ConfigKeyExists(ConfigScope::kMachine, "Interface/{C04B6C8D-0E2F-4AE7-A9CB-3D5E7F9A1B3C}"));
  // Reads the value back rather than only checking the key, so a key that was emptied would also
  // fail the test.
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, app_id, "LocalService"), "ZAVServe");
  // Unregistering what is not registered succeeds.
  EXPECT_EQ(UnregisterServer(ConfigScope::kMachine), S_OK);
}

}  // namespace
