/*
 * Tests the path from mountinfo text through ParseMountInfo to LocalVolumeRoots, the probing of
 * file system images, and the machine's own volume source. The parser gets fixed text, while the
 * bind mount test alters an entry of the running machine and skips itself where none fits. The
 * probe tests build real images with mkfs tools, so those must be installed.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>

#include "platform/file_system.h"
#include "testing/test_folder.h"

namespace platform {
namespace {

TEST(MountInfoTest, ParsesFieldsEscapesAndOptionalTags) {
  // Five lines give four entries, since the third has only four fields and no "-". The tags
  // shared:5 and master:1 push the separator along, so type and source must be counted from it.
  // The escape \040 is octal for 32, a space. The last line ends without a newline and still
  // counts.
  std::vector<MountEntry> entries = ParseMountInfo(
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "90 27 8:17 / /media/usb\\040stick rw shared:5 master:1 - vfat /dev/sdb1 rw\n"
      "not a mount line\n"
      "91 27 0:50 / /mnt/x rw - tmpfs tmpfs rw\n"
      "92 27 254:0 /srv/my\\040data /mnt/bound rw - ext4 /dev/vda rw");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].root, "/");
  EXPECT_EQ(entries[0].device, makedev(254, 0));
  EXPECT_EQ(entries[1].mount_point, "/media/usb stick");
  EXPECT_EQ(entries[1].file_system, "vfat");
  EXPECT_EQ(entries[1].source, "/dev/sdb1");
  EXPECT_EQ(entries[1].device, makedev(8, 17));
  EXPECT_EQ(entries[2].source, "tmpfs");
  EXPECT_EQ(entries[3].root, "/srv/my data");
  EXPECT_EQ(entries[3].mount_point, "/mnt/bound");
}

// A bind mount of a folder (or of one file) of a volume is not listed; the
// volume's own mount is. Built from this machine's root mount, with a test
// folder on the same file system as the bind mount's point.
TEST(MountInfoTest, BindMountsOfAPartAreNoVolumes) {
  Result<std::string> text = ReadWholeFile("/proc/self/mountinfo");
  ASSERT_TRUE(text.ok());
  TestFolder folder;
  struct stat st;
  ASSERT_EQ(stat(folder.path().c_str(), &st), 0);
  std::vector<MountEntry> mounts = ParseMountInfo(*text);
  auto whole = std::find_if(mounts.begin(), mounts.end(), [&](const MountEntry& entry) {
    return entry.device == st.st_dev && entry.root == "/";
  });
  // LocalVolumeRoots also looks at the source and the mount point, so this skips on tmpfs and
  // where the device node cannot be reached.
  if (whole == mounts.end() || LocalVolumeRoots({*whole}).empty()) {
    GTEST_SKIP() << "the test folder's file system is no block device's here";
  }
  MountEntry bound = *whole;
  // The folder lies on the entry's device, so the check that the mount is in view passes, and from
  // here the root field alone decides the outcome.
  bound.mount_point = folder.path();
  EXPECT_EQ(LocalVolumeRoots({bound}), std::vector<std::string>{folder.path()});
  bound.root = "/srv/data";
  EXPECT_TRUE(LocalVolumeRoots({bound}).empty());
  bound.root = "/srv/data/file.img";
  EXPECT_TRUE(LocalVolumeRoots({bound}).empty());
}

class ProbeVolumeTest : public ::testing::Test {
 protected:
  // Runs a mkfs command on the image; the tools come from scripts/setup.sh.
  void Make(const std::string& command) {
    // A failed assertion leaves Make only; the calling test carries on with its next statement.
    ASSERT_EQ(system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  // Declared before image_, whose initializer uses it.
  TestFolder folder_;
  std::string image_ = folder_ / "volume.img";
};

TEST_F(ProbeVolumeTest, FatSerialIsTheVolumeIdWithoutLeadingZeros) {
  for (const auto& [id, serial] : {std::pair{"1234ABCD", "0x1234ABCD"}, {"0000BEEF", "0xBEEF"}}) {
    // The -C option creates the image file itself, so the one from the round before has to go
    // first.
    std::remove(image_.c_str());
    Make("mkfs.vfat -C -i " + std::string(id) + " -n 'MY DISK' " + image_ + " 1024");
    VolumeInformation info;
    ASSERT_TRUE(ProbeVolume(image_, &info));
    // For the second id libblkid gives 0000-BEEF; SerialText joins the halves and prints the
    // number with %X, which drops the zeros.
    EXPECT_EQ(info.serial, serial);
    EXPECT_EQ(info.label, "MY DISK");
    EXPECT_EQ(info.file_system, "FAT");
  }
}

TEST_F(ProbeVolumeTest, OtherFileSystemsUseTheirUuid) {
  // mkfs.ext4 is given no size and takes it from the file, so the file must have its length first.
  Make("truncate -s 4M " + image_);
  Make("mkfs.ext4 -q -F -L data -U 6f1c1e0a-2b3d-4c5e-8f70-9a1b2c3d4e5f " + image_);
  VolumeInformation info;
  ASSERT_TRUE(ProbeVolume(image_, &info));
  EXPECT_EQ(info.serial, "uuid:6f1c1e0a-2b3d-4c5e-8f70-9a1b2c3d4e5f");
  EXPECT_EQ(info.label, "data");
  EXPECT_EQ(info.file_system, "ext4");
}

TEST_F(ProbeVolumeTest, NoFileSystemOrNoFileIsAFailure) {
  // An image of nothing but zeros opens but holds no superblock to find, while the missing file
  // below already fails when the probe is opened.
  Make("truncate -s 1M " + image_);
  VolumeInformation info;
  // A marker to show that a failed probe leaves the caller's information untouched.
  info.serial = "kept";
  EXPECT_FALSE(ProbeVolume(image_, &info));
  EXPECT_FALSE(ProbeVolume(folder_ / "missing", &info));
  EXPECT_EQ(info.serial, "kept");
}

TEST(MachineVolumesTest, RootsAreSortedFoldersAndSizesCome) {
  std::vector<std::string> roots = Volumes().ListVolumeRoots();
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
  for (const std::string& root : roots) EXPECT_TRUE(root.ends_with('/')) << root;
  uint64_t total = 0;
  uint64_t free = 0;
  // Asks about "/" because the list of roots can be empty, as on a machine with no block device
  // mounted.
  ASSERT_TRUE(Volumes().GetVolumeSpace("/", &total, &free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  VolumeInformation info;
  TestFolder folder;  // not a mount point
  EXPECT_FALSE(Volumes().GetVolumeInformation(folder.path(), &info));
}

}  // namespace
}  // namespace platform
