/*
 * Checks the Device object without a bound device and with one. The bound case uses a real
 * DevObj_DirectFS over a fake volume, so the getters are followed down to the size cache.
 */
#include "import/device.h"

#include <gtest/gtest.h>

#include "import/dev_obj_direct_fs.h"
#include "testing/fake_volumes.h"
#include "testing/test_folder.h"

namespace {

TEST(DeviceTest, WithoutADeviceEveryOutputStaysUntouched) {
  platform::ComPtr<CDevice> device;
  ASSERT_EQ(platform::CreateObject(&device), S_OK);
  std::string text = "kept";
  uint64_t number = 42;
  EXPECT_EQ(device->get_FriendlyName(&text), S_OK);
  EXPECT_EQ(device->get_Id(&text), S_OK);
  EXPECT_EQ(device->get_TotalBytes(&number), S_OK);
  EXPECT_EQ(device->get_UsedBytes(&number), S_OK);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 42u);
}

TEST(DeviceTest, ReportsTheBoundDeviceWithCachedSizes) {
  TestFolder root;
  FakeVolumes volumes;
  FakeVolumes::Volume volume;
  // Must equal the VolumeSerial set below, or the size getters would leave their outputs at 0.
  volume.info.serial = "0x1";
  volume.total = 1000;
  volume.free = 250;
  volumes.Mount(root.path(), volume);
  auto bound = std::make_unique<DevObj_DirectFS>();
  bound->RootPath = root.path();
  bound->VolumeSerial = "0x1";
  bound->FriendlyName = root.path() + " [NONE]";
  bound->Id = "device-id";
  platform::ComPtr<CDevice> device;
  ASSERT_EQ(platform::CreateObject(&device), S_OK);
  device->SetDevice(std::move(bound));

  std::string text;
  device->get_FriendlyName(&text);
  EXPECT_EQ(text, root.path() + " [NONE]");
  device->get_Id(&text);
  EXPECT_EQ(text, "device-id");
  uint64_t total = 0;
  uint64_t used = 0;
  device->get_TotalBytes(&total);
  // The volume is now full, yet the total's refresh has already stored 1000 - 250 = 750 as used,
  // and that is what the next getter returns.
  volume.free = 0;
  volumes.Mount(root.path(), volume);
  device->get_UsedBytes(&used);  // within 30 seconds: the cached value
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(used, 750u);
  // One query served both getters.
  EXPECT_EQ(volumes.space_queries(), 1);
}

}  // namespace
