/*
 * Exercises the mounted-volume device against a real temporary folder for its files and
 * FakeVolumes for its serial and sizes. Each test starts with a matching volume mounted at the
 * folder, then changes the mount or the files and watches what the device reports. The count of
 * space queries tells a cached answer from a refreshed one, which the returned values alone could
 * not always do.
 */
#include "import/dev_obj_direct_fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/file_system.h"
#include "testing/fake_volumes.h"
#include "testing/test_folder.h"

namespace {

class DevObjDirectFSTest : public ::testing::Test {
 protected:
  DevObjDirectFSTest() {
    // Mounted with the serial the device is given below; without that match every refresh would
    // fail. 1000 bytes with 400 free make the 600 used that the tests expect.
    volumes_.Mount(root_.path(), Volume("0xABCD", 1000, 400));
    device_.RootPath = root_.path();
    device_.VolumeSerial = "0xABCD";
  }
  static FakeVolumes::Volume Volume(const std::string& serial, uint64_t total, uint64_t free) {
    FakeVolumes::Volume volume;
    volume.info.serial = serial;
    volume.total = total;
    volume.free = free;
    return volume;
  }
  void Write(const std::string& relative_path, const std::string& content) {
    ASSERT_TRUE(platform::ReplaceFileAtomically(root_ / relative_path, content).ok());
  }

  TestFolder root_;
  FakeVolumes volumes_;
  DevObj_DirectFS device_;
};

TEST_F(DevObjDirectFSTest, SpaceIsCachedUntilForced) {
  uint64_t total = 0;
  uint64_t used = 0;
  ASSERT_TRUE(device_.GetSpace(&total, &used, true));
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(used, 600u);
  // The same serial with new sizes: the volume still passes the check, so only the cache can
  // explain the old total.
  volumes_.Mount(root_.path(), Volume("0xABCD", 2000, 500));
  ASSERT_TRUE(device_.GetSpace(&total, nullptr, false));
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(volumes_.space_queries(), 1);
  ASSERT_TRUE(device_.GetSpace(nullptr, &used, true));
  // 2000 - 500, read afresh because the call is forced.
  EXPECT_EQ(used, 1500u);
  EXPECT_EQ(volumes_.space_queries(), 2);
}

// Another volume in the same place, or none: the refresh fails without
// touching the outputs, and the earlier values stand until the next is due.
TEST_F(DevObjDirectFSTest, ExchangedOrRemovedVolumeFailsTheRefresh) {
  uint64_t used = 0;
  ASSERT_TRUE(device_.GetSpace(nullptr, &used, true));
  // The exchanged volume fails on its serial, the removed one because its information cannot be
  // read.
  for (bool removed : {false, true}) {
    if (removed) {
      volumes_.Unmount(root_.path());
    } else {
      volumes_.Mount(root_.path(), Volume("0x1234", 5000, 0));
    }
    // A marker unlike any real result, to show that the failed call wrote nothing.
    used = 7;
    EXPECT_FALSE(device_.GetSpace(nullptr, &used, true));
    EXPECT_EQ(used, 7u);
    // The failed refresh has already stamped the time, so this unforced call answers from the
    // cache.
    ASSERT_TRUE(device_.GetSpace(nullptr, &used, false));
    EXPECT_EQ(used, 600u);
    // Still the one query from before the loop: the serial check fails before the sizes are asked
    // for.
    EXPECT_EQ(volumes_.space_queries(), 1);
  }
}

TEST_F(DevObjDirectFSTest, PathsJoinRootBaseFolderAndRelativePath) {
  EXPECT_EQ(device_.FullPath("QX/docs/a.txt"), root_.path() + "QX/docs/a.txt");
  device_.BaseFolder = "base";
  EXPECT_EQ(device_.FullPath("QX/a.txt"), root_.path() + "base/QX/a.txt");
}

TEST_F(DevObjDirectFSTest, ReadBlockAppendsBehindTheOffset) {
  // The 300 bytes are used up by the first two reads, 100 behind the offset and then a whole 200,
  // so the third meets the end of the file.
  Write("data", std::string(300, 'x'));
  platform::Result<platform::File> opened = device_.OpenFile("data");
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  platform::File& file = *opened;
  MediaBuffer buffer(200);
  buffer.offset = 100;
  ASSERT_TRUE(device_.ReadBlock(file, buffer));
  EXPECT_EQ(buffer.length, 200u);  // at most size - offset behind the offset
  EXPECT_EQ(buffer.data[100], 'x');
  buffer.offset = 0;
  ASSERT_TRUE(device_.ReadBlock(file, buffer));
  EXPECT_EQ(buffer.length, 200u);
  buffer.offset = 100;
  ASSERT_TRUE(device_.ReadBlock(file, buffer));
  EXPECT_EQ(buffer.length, 100u);  // end of file adds nothing
  EXPECT_TRUE(device_.CloseFile(file).ok());
  // Reading a closed file fails, and the length drops from 100 to 0.
  EXPECT_FALSE(device_.ReadBlock(file, buffer));
  EXPECT_EQ(buffer.length, 0u);
}

TEST_F(DevObjDirectFSTest, OpenFileRefusesMissingFilesAndLinks) {
  Write("real", "content");
  ASSERT_EQ(symlink((root_ / "real").c_str(), (root_ / "link").c_str()), 0);
  EXPECT_TRUE(device_.OpenFile("missing").status().IsNotFound());
  // The failed open must not have created the file.
  EXPECT_FALSE(platform::PathExists(root_ / "missing"));
  EXPECT_TRUE(device_.OpenFile("link").status().IsLink());
  EXPECT_TRUE(device_.OpenFile("real").ok());
}

TEST_F(DevObjDirectFSTest, ConcurrentSpaceQueriesSeeWholeValues) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      for (int k = 0; k < 200; ++k) {
        uint64_t total = 0;
        uint64_t used = 0;
        // Even rounds force a refresh and odd ones may use the cache. Each thread's round 0 is
        // forced, so the cache is filled before that thread first relies on it.
        ASSERT_TRUE(device_.GetSpace(&total, &used, k % 2 == 0));
        EXPECT_EQ(total, 1000u);
        EXPECT_EQ(used, 600u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
