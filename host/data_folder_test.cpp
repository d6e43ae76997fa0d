/*
 * Checks which folder ResolveDataFolder picks as the machine configuration and the folders on disk
 * change, and what it notes about a value it passes over. Each test works under its own system
 * root and sets XDG_DATA_HOME below it for its duration.
 */
#include "host/data_folder.h"

#include <gtest/gtest.h>

#include "host/host_config.h"
#include "platform/config_store.h"
#include "platform/file_system.h"
#include "platform/system_paths.h"
#include "platform/text.h"
#include "testing/test_system_root.h"

namespace {

void Configure(const std::string& value) {
  ASSERT_TRUE(platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey,
                                         "DataFolder", value));
}

TEST(DataFolderTest, CommonFolderTakesBrenmoorWhenItExists) {
  TestSystemRoot root;
  setenv("XDG_DATA_HOME", (root.path() + "/user-data").c_str(), 1);
  std::string note;
  std::string common = platform::CommonAppDataFolder();
  EXPECT_EQ(ResolveDataFolder(&note), common + "Caldrin/");
  // The call above created the common folder, though not the subfolder it named.
  EXPECT_TRUE(platform::IsDirectoryPath(common));
  ASSERT_TRUE(platform::CreateFolder(common + "Brenmoor").ok());
  EXPECT_EQ(ResolveDataFolder(&note), common + "Brenmoor/");
  EXPECT_EQ(note, "");
  unsetenv("XDG_DATA_HOME");
}

TEST(DataFolderTest, ConfiguredValueUpTo129Utf16Units) {
  TestSystemRoot root;
  setenv("XDG_DATA_HOME", (root.path() + "/user-data").c_str(), 1);
  std::string note;
  // "é" is one UTF-16 unit in two UTF-8 bytes: the limit counts units.
  std::string longest = "/d/";
  while (platform::Utf16Length(longest) < 129) longest += "\u00e9";
  // Three ASCII characters and 126 accented ones make 129 units but 255 bytes, so a limit counted
  // in bytes would refuse this value.
  Configure(longest);
  EXPECT_EQ(ResolveDataFolder(&note), longest + "/");
  EXPECT_EQ(note, "");

  // One unit more, 130, and the value is ignored as a whole, not shortened.
  Configure(longest + "x");
  EXPECT_EQ(ResolveDataFolder(&note), platform::CommonAppDataFolder() + "Caldrin/");
  EXPECT_EQ(note, "DataFolder ignored: longer than 129 characters");

  Configure("/srv/zav/");
  // A value that already ends in a separator gets no second one.
  EXPECT_EQ(ResolveDataFolder(&note), "/srv/zav/");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
