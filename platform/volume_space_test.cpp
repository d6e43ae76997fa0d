/*
 * Checks GetVolumeSpace against a direct statvfs call on a test folder, and on paths it must
 * refuse.
 */
#include "platform/volume_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "testing/test_folder.h"

namespace platform {
namespace {

TEST(VolumeSpaceTest, ReportsAllFreeBlocksOfTheVolume) {
  TestFolder folder;
  VolumeSpace space;
  ASSERT_TRUE(GetVolumeSpace(folder.path(), &space));
  struct statvfs info;
  ASSERT_EQ(statvfs(folder.path().c_str(), &info), 0);
  // Only the total is compared exactly; the free count can move between the two calls, so it gets
  // bounds instead.
  EXPECT_EQ(space.total_bytes, static_cast<uint64_t>(info.f_blocks) * info.f_frsize);
  // Root's reserve counts as free: never less than what an ordinary user may use.
  EXPECT_GE(space.free_bytes, static_cast<uint64_t>(info.f_bavail) * info.f_frsize);
  EXPECT_LE(space.free_bytes, space.total_bytes);
}

TEST(VolumeSpaceTest, RefusesEmptyAndMissingPaths) {
  // Starts with values other than the defaults, so that a refused query that cleared or filled the
  // output would show.
  VolumeSpace space{7, 9};
  EXPECT_FALSE(GetVolumeSpace("", &space));
  EXPECT_FALSE(GetVolumeSpace("/no/such/folder/anywhere", &space));
  EXPECT_EQ(space.total_bytes, 7u);
  EXPECT_EQ(space.free_bytes, 9u);
}

}  // namespace
}  // namespace platform
