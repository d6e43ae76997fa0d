// Tests of the start's clearing of a set-aside work folder when a stop comes.
#include "host/work_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/event.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "testing/test_folder.h"

namespace {

// One large entry, as a deletion cut by a kill leaves it: the stop is taken
// between its files, not only once it has gone, and the next start clears
// the rest with the work folder set aside then.
TEST(ClearSetAsideWorkTest, AStopIsTakenBetweenEntriesAndTheNextStartClearsTheRest) {
  TestFolder storage;
  const std::string root = storage / "user/";
  const std::string set_aside = root + kSetAsideWorkFolderName;
  for (int folder = 0; folder < 5; ++folder) {
    std::string path = set_aside + "/cut/" + std::to_string(folder);
    ASSERT_TRUE(platform::CreateFolders(path).ok());
    for (int file = 0; file < 10; ++file) {
      ASSERT_TRUE(platform::ReplaceFileAtomically(path + "/" + std::to_string(file) + "_0.dat", "x").ok());
    }
  }
  platform::Event stop(platform::Event::Reset::kManual);
  int removals = 0;
  {
    platform::ScopedRemoveFileFailure watch([&](const std::string&) {
      if (++removals == 20) stop.Set();  // while the 20th of 50 files goes
      return false;
    });
    ClearSetAsideWork(storage.path(), "user", &stop);
  }
  EXPECT_EQ(removals, 20);
  EXPECT_TRUE(platform::PathExists(set_aside + "/cut"));

  ASSERT_TRUE(platform::CreateFolders(root + kWorkFolderName + "/new").ok());
  SetWorkFolderAside(storage.path(), "user");
  stop.Reset();
  ClearSetAsideWork(storage.path(), "user", &stop);
  EXPECT_FALSE(platform::PathExists(set_aside));
  EXPECT_FALSE(platform::PathExists(root + kWorkFolderName));
}

}  // namespace
