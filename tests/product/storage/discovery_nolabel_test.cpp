// Finding the OS partition on firmware that reports no volume labels: the
// label the FAT volume holds decides, compared exactly as the reported one.
#include <gtest/gtest.h>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"
#include "storage/PartitionDiscovery.h"

namespace {

using hostfw::Service;

class NoLabelDiscovery : public ::testing::Test {
 protected:
  EFI_HANDLE Add(int Drive, const std::u16string &Label) {
    hostfw::VolumeOptions O;
    O.FirmwareReportsNoLabel = true;
    return Fw.AddVolume(Drive, Label, O);
  }
  void Init(EFI_HANDLE ImageVolume) {
    Image = Fw.CreateImage(ImageVolume);
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    ImagePart = ImageVolume;
  }
  EFI_STATUS Find(EFI_HANDLE *Found, const CHAR16 *Label = u"CEKERNEL") { return FindPartitionByLabel(ImagePart, Label, Found); }
  void ExpectNothingHeld() {
    EXPECT_EQ(Fw.OpenFileHandles(), 0u);
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  }
  hostfw::Firmware Fw;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE ImagePart = nullptr;
};

TEST_F(NoLabelDiscovery, FindsTheOsVolumeByTheLabelItHolds) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Add(Drive, u"IMAGES");
  int Other = Fw.AddDrive();
  Add(Other, u"CEKERNEL");  // listed first, on another drive
  Add(Drive, u"DATA");
  EFI_HANDLE Os = Add(Drive, u"CEKERNEL");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Find(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Os);
  EXPECT_EQ(Find(&Found, u"IMAGES"), EFI_SUCCESS);
  EXPECT_EQ(Found, Images);
  EXPECT_EQ(Fw.Console(), u"");
  ExpectNothingHeld();
}

// One device per label, so no fixture.
TEST(NoLabelDiscoveryLabels, LabelsHeldOnTheVolumeMatchExactly) {
  struct Case {
    std::u16string Label;
    bool Matches;
  };
  // A label is stored blank-padded to 11 characters, so a trailing blank is
  // the padding and matches, as the label edk2 reports for such a volume does.
  const Case Cases[] = {
      {u"CEKERNEL", true}, {u"CEKERNEL ", true}, {u"cekernel", false}, {u" CEKERNEL", false},
      {u"CE KERNEL", false}, {u"CEKERNEL2", false}, {u"CEKERN", false}, {u"", false},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(std::string(K.Label.begin(), K.Label.end()));
    hostfw::Firmware Device;
    int Drive = Device.AddDrive();
    hostfw::VolumeOptions O;
    O.FirmwareReportsNoLabel = true;
    EFI_HANDLE Images = Device.AddVolume(Drive, u"IMAGES", O);
    EFI_HANDLE Os = Device.AddVolume(Drive, K.Label, O);
    ASSERT_EQ(EfiInitializeDriverLib(Device.CreateImage(Images), Device.SystemTable()), EFI_SUCCESS);
    EFI_HANDLE Found = (EFI_HANDLE)0x55;
    EXPECT_EQ(FindPartitionByLabel(Images, u"CEKERNEL", &Found), K.Matches ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(Found, K.Matches ? Os : (EFI_HANDLE)0x55);
    EXPECT_EQ(Device.OpenFileHandles(), 0u);
    EXPECT_EQ(Device.LivePoolBlocks(), 0u);
  }
}

TEST_F(NoLabelDiscovery, AVolumeThatCannotBeReadIsNotMatchedAndTheSearchGoesOn) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Add(Drive, u"IMAGES");
  hostfw::VolumeOptions NoPath;  // no device path, so no Block I/O to read the label through
  NoPath.WithDevicePath = false;
  NoPath.FirmwareReportsNoLabel = true;
  Fw.AddVolume(Drive, u"CEKERNEL", NoPath);
  EFI_HANDLE First = Add(Drive, u"CEKERNEL");
  EFI_HANDLE Second = Add(Drive, u"CEKERNEL");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  // The image volume reads its boot sector and root (reads 1 and 2), the
  // path-less one has nothing to read through; the first CEKERNEL's boot
  // sector read fails.
  Fw.FailNth(Service::ReadBlocks, 3, EFI_DEVICE_ERROR);
  EXPECT_EQ(Find(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Second);
  Fw.ClearFaults();
  EXPECT_EQ(Find(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, First);
  // Every read fails: nothing matches, and the status is the one a volume
  // with another label leaves.
  for (uint64_t N = 1; N <= 8; ++N) Fw.FailNth(Service::ReadBlocks, N, EFI_DEVICE_ERROR);
  Found = (EFI_HANDLE)0x55;
  EXPECT_EQ(Find(&Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, (EFI_HANDLE)0x55);
  EXPECT_EQ(Fw.Console(), u"");
  ExpectNothingHeld();
}

TEST_F(NoLabelDiscovery, FirmwareThatReportsLabelsReadsNoBlocks) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  Fw.AddVolume(Drive, u"DATA");
  EFI_HANDLE Os = Fw.AddVolume(Drive, u"CEKERNEL");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Find(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Os);
  EXPECT_EQ(Fw.CallCount(Service::ReadBlocks), 0u);
  // A volume with truly no label reads its FAT and still has none.
  Fw.AddVolume(Drive, u"");
  EXPECT_EQ(Find(&Found, u"NONE"), EFI_NOT_FOUND);
  EXPECT_GT(Fw.CallCount(Service::ReadBlocks), 0u);
  ExpectNothingHeld();
}

// On the U-Boot profile every volume reports "" and reads only into
// 512-aligned buffers: the label still comes from the FAT, as on U-Boot.
TEST(UbootDiscovery, FindsTheOsVolumeThroughItsFat) {
  hostfw::Firmware Device(hostfw::Profile::Uboot);
  int Drive = Device.AddDrive();
  EFI_HANDLE Images = Device.AddVolume(Drive, u"IMAGES");
  Device.AddVolume(Drive, u"DATA");
  EFI_HANDLE Os = Device.AddVolume(Drive, u"CEKERNEL");
  ASSERT_EQ(EfiInitializeDriverLib(Device.CreateImage(Images), Device.SystemTable()), EFI_SUCCESS);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(FindPartitionByLabel(Images, u"CEKERNEL", &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Os);
  // Boot sector and root of each of the three volumes.
  EXPECT_EQ(Device.CallCount(Service::ReadBlocks), 6u);
  EXPECT_EQ(Device.Console(), u"");
  EXPECT_EQ(Device.OpenFileHandles(), 0u);
  EXPECT_EQ(Device.LivePoolBlocks(), 0u);
}

}  // namespace
