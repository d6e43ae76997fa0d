/*
 * Exercises the store through its public functions against real files below a root that each test
 * builds afresh in its fixture. The tests write, read back, overwrite and delete keys, mostly in
 * the machine scope, and check the paths, the escaping and the keys that must be refused. One test
 * looks at the file system directly, which ties the key-to-file mapping to its ".conf" names.
 */
#include "platform/config_store.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "testing/test_system_root.h"

namespace platform {
namespace {

class ConfigStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running; with an empty root the expected paths
  // would start at the real /etc.
  void SetUp() override { ASSERT_FALSE(root_.empty()); }
  // Declared before root_, which is initialised from it: members are built in declaration order.
  TestSystemRoot test_root_;
  const std::string root_ = test_root_.path();
};

TEST_F(ConfigStoreTest, ScopesLiveUnderTheirFolders) {
  EXPECT_EQ(ConfigFolder(ConfigScope::kMachine), root_ + "/etc/test-config/");
  EXPECT_EQ(ConfigFolder(ConfigScope::kUser), root_ + "/user/test-config/");
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "Settings", "DataFolder", "/srv/data/"));
  EXPECT_TRUE(PathExists(root_ + "/etc/test-config/Settings.conf"));
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, "Settings", "DataFolder"), "/srv/data/");
  EXPECT_FALSE(ReadConfigValue(ConfigScope::kUser, "Settings", "DataFolder").has_value());
}

TEST_F(ConfigStoreTest, ValuesSurviveSpecialCharactersAndOverwrite) {
  // Holds every character that needs escaping, plus "=". Under the empty name the stored line
  // begins with "=", so the first "=" still ends the name.
  const std::string tricky = "a=b\\c\nnext\rline";
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "AppID/{X}", "", tricky));
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "AppID/{X}", "LocalService", "one"));
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "AppID/{X}", "LocalService", "two"));
  auto values = ReadConfigKey(ConfigScope::kMachine, "AppID/{X}");
  ASSERT_TRUE(values.has_value());
  // Three writes, two names: the second write to LocalService replaced the first.
  EXPECT_EQ(values->size(), 2u);
  EXPECT_EQ(values->at(""), tricky);
  EXPECT_EQ(values->at("LocalService"), "two");
  EXPECT_FALSE(WriteConfigValue(ConfigScope::kMachine, "AppID/{X}", "a=b", "x"));
}

TEST_F(ConfigStoreTest, DeletingValuesAndKeys) {
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "CLSID/{A}", "", "A"));
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "CLSID/{A}/LocalServer32", "", "bin"));
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "CLSID/{B}", "", "B"));
  EXPECT_TRUE(DeleteConfigValue(ConfigScope::kMachine, "CLSID/{B}", "missing"));
  ASSERT_TRUE(DeleteConfigKey(ConfigScope::kMachine, "CLSID/{A}"));
  EXPECT_FALSE(ConfigKeyExists(ConfigScope::kMachine, "CLSID/{A}"));
  // Goes along because its file lies in the folder CLSID/{A}/; the sibling CLSID/{B} has a file of
  // its own.
  EXPECT_FALSE(ConfigKeyExists(ConfigScope::kMachine, "CLSID/{A}/LocalServer32"));
  EXPECT_TRUE(ConfigKeyExists(ConfigScope::kMachine, "CLSID/{B}"));
  EXPECT_TRUE(DeleteConfigKey(ConfigScope::kMachine, "CLSID/{never}"));
}

TEST_F(ConfigStoreTest, CreatingAKeyKeepsItsValues) {
  ASSERT_TRUE(CreateConfigKey(ConfigScope::kMachine, "CLSID/{A}/Programmable"));
  EXPECT_TRUE(ConfigKeyExists(ConfigScope::kMachine, "CLSID/{A}/Programmable"));
  // A key without values reads as an empty map, not as nullopt.
  EXPECT_TRUE(ReadConfigKey(ConfigScope::kMachine, "CLSID/{A}/Programmable")->empty());
  ASSERT_TRUE(WriteConfigValue(ConfigScope::kMachine, "CLSID", "", "kept"));
  ASSERT_TRUE(CreateConfigKey(ConfigScope::kMachine, "CLSID"));
  EXPECT_EQ(ReadConfigValue(ConfigScope::kMachine, "CLSID", ""), "kept");
  EXPECT_FALSE(CreateConfigKey(ConfigScope::kMachine, "../escape"));
}

TEST_F(ConfigStoreTest, KeysCannotLeaveTheStore) {
  // "/abs" fails on the empty component before its slash, "a//b" on the one in the middle.
  for (const char* key : {"", "../escape", "a//b", "a/./b", "/abs"}) {
    EXPECT_FALSE(WriteConfigValue(ConfigScope::kMachine, key, "v", "x")) << key;
  }
}

}  // namespace
}  // namespace platform
