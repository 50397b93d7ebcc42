// Finding the image partition and the OS partition by label on its drive.
#include "storage/PartitionDiscovery.h"

#include <gtest/gtest.h>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"

namespace {

using hostfw::Service;

// Runs the partition search against simulated firmware: a test adds drives and volumes, Init makes
// an image loaded from one of them, and Find looks for a label starting from that image's
// partition. Init has to come before Find, because it sets up the driver library and fills
// ImagePart, and it also checks that the partition reported for the image is the volume it was
// created on. Listing order decides several results: volumes of the drive added last come first,
// and those of one drive in the order they were added. ExpectNothingHeld then checks that the
// search left no file handle or pool block behind.
class Discovery : public ::testing::Test {
 protected:
  void Init(EFI_HANDLE ImageVolume) {
    Image = Fw.CreateImage(ImageVolume);
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(GetImagePartHandle(Image, &ImagePart), EFI_SUCCESS);
    ASSERT_EQ(ImagePart, ImageVolume);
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

TEST_F(Discovery, FindsTheLabelledVolumeOnTheSameDrive) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  int Other = Fw.AddDrive();
  Fw.AddVolume(Other, u"CEKERNEL");  // listed first (the drive added last), but on another drive
  Fw.AddVolume(Drive, u"DATA");
  EFI_HANDLE Os = Fw.AddVolume(Drive, u"CEKERNEL");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Find(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Os);
  EXPECT_EQ(Fw.Console(), u"");
  ExpectNothingHeld();
}

// Listing order breaks the tie between equal labels. The image's own partition takes part in the
// search as well, so asking for its label returns the handle the search started from.
TEST_F(Discovery, FirstOfTwoLabelledVolumesWinsAndTheImagePartitionCounts) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  EFI_HANDLE First = Fw.AddVolume(Drive, u"CEKERNEL");
  Fw.AddVolume(Drive, u"CEKERNEL");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Find(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, First);
  EXPECT_EQ(Find(&Found, u"IMAGES"), EFI_SUCCESS);
  EXPECT_EQ(Found, Images);
  ExpectNothingHeld();
}

// The firmware reports these labels itself, so the trailing blank in "CEKERNEL " counts as a
// character and the volume does not match. Found starts as 0x55 to show that a search without a
// match leaves the caller's handle alone.
TEST_F(Discovery, LabelsMatchExactly) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  Fw.AddVolume(Drive, u"cekernel");
  Fw.AddVolume(Drive, u"CEKERNEL ");
  Fw.AddVolume(Drive, u"CEKERNEL2");
  Fw.AddVolume(Drive, u"CEKERN");  // a prefix of the label
  Fw.AddVolume(Drive, u"BOOT");    // orders before the label
  Init(Images);
  EFI_HANDLE Found = (EFI_HANDLE)0x55;
  EXPECT_EQ(Find(&Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, (EFI_HANDLE)0x55);
  ExpectNothingHeld();
}

// Without a device path there is nothing to compare with the drive's path, so the drive check
// cannot exclude the volume. It is found although it was added to another drive than the image's.
TEST_F(Discovery, VolumeWithoutDevicePathIsJudgedByLabelAlone) {
  int Other = Fw.AddDrive();
  hostfw::VolumeOptions NoPath;
  NoPath.WithDevicePath = false;
  EFI_HANDLE Loose = Fw.AddVolume(Other, u"CEKERNEL", NoPath);
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Find(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Loose);
  ExpectNothingHeld();
}

// The status of the last volume examined is the result when nothing matched.
TEST_F(Discovery, LastVolumeFailingToOpenGivesItsStatus) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  Fw.AddVolume(Drive, u"DATA");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  // The search opens IMAGES first and DATA second, so failing the second open makes the media
  // change the last status. Failing the first open instead is overwritten by DATA, whose label
  // merely differs.
  Fw.FailNth(Service::OpenVolume, 2, EFI_MEDIA_CHANGED);
  EXPECT_EQ(Find(&Found), EFI_MEDIA_CHANGED);
  Fw.FailNth(Service::OpenVolume, 1, EFI_MEDIA_CHANGED);
  EXPECT_EQ(Find(&Found), EFI_NOT_FOUND);  // a later volume replaced it
  ExpectNothingHeld();
}

// A volume on another drive is examined too: it replaces the failure with
// EFI_NOT_FOUND.
TEST_F(Discovery, AVolumeOnAnotherDriveReplacesAnEarlierOpenFailure) {
  int Other = Fw.AddDrive();
  Fw.AddVolume(Other, u"CEKERNEL");
  int Drive = Fw.AddDrive();  // listed first
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  Fw.AddVolume(Drive, u"DATA");
  Init(Images);
  EFI_HANDLE Found = nullptr;
  // The second open is DATA on the image's drive. The other drive's CEKERNEL is listed after it,
  // so its EFI_NOT_FOUND is the status that remains.
  Fw.FailNth(Service::OpenVolume, 2, EFI_MEDIA_CHANGED);
  EXPECT_EQ(Find(&Found), EFI_NOT_FOUND);
  ExpectNothingHeld();
}

TEST_F(Discovery, FailuresEndTheSearchWithTheirStatus) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  Fw.AddVolume(Drive, u"CEKERNEL");
  Init(Images);
  // Nth counts calls within one search, so the rows depend on the order in which the search calls
  // the firmware: HandleProtocol call 1 is for the partition's path, 2 for the drive's path and 3
  // for the first volume's file system. An added or moved call shifts these numbers. The
  // per-volume failures hit IMAGES and end the search before CEKERNEL is reached, unlike a failed
  // open, which is passed over.
  struct Case {
    const char *Name;
    Service Which;
    uint64_t Nth;
    EFI_STATUS Status;
    EFI_STATUS Expected;
    const char16_t *Console;
  } Cases[] = {
      {"partition path", Service::HandleProtocol, 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED, u"Error getting handle for physical drive\r\n"},
      {"path copy", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, u"Error getting handle for physical drive\r\n"},
      {"drive lookup", Service::LocateDevicePath, 1, EFI_NOT_FOUND, EFI_NOT_FOUND, u"Error getting handle for physical drive\r\n"},
      {"drive path", Service::HandleProtocol, 2, EFI_UNSUPPORTED, EFI_UNSUPPORTED, u""},
      {"volume list", Service::LocateHandleBuffer, 1, EFI_NOT_FOUND, EFI_NOT_FOUND, u""},
      {"file system", Service::HandleProtocol, 3, EFI_UNSUPPORTED, EFI_UNSUPPORTED, u""},
      {"size query", Service::GetInfo, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, u""},
      {"info buffer", Service::AllocatePool, 3, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, u""},
      {"volume info", Service::GetInfo, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, u""},
  };
  for (const Case &C : Cases) {
    // Empties the console, so the message of one row does not show up in the comparison of the
    // next.
    Fw.ClearCaptures();
    Fw.FailNth(C.Which, C.Nth, C.Status);
    EFI_HANDLE Found = (EFI_HANDLE)0x55;
    EXPECT_EQ(Find(&Found), C.Expected) << C.Name;
    EXPECT_EQ(Found, (EFI_HANDLE)0x55) << C.Name;
    EXPECT_EQ(Fw.Console(), C.Console) << C.Name;
    Fw.ClearFaults();
    ExpectNothingHeld();
  }
}

TEST_F(Discovery, PartitionlessDiskHasNoDriveToSearch) {
  int Drive = Fw.AddDrive();
  hostfw::VolumeOptions WholeDisk;
  WholeDisk.WholeDisk = true;
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"CEKERNEL", WholeDisk);
  Init(Images);
  EFI_HANDLE DriveHandle = (EFI_HANDLE)0x55;
  // The lookup fails because a whole-disk volume has no drive above it, and it sets the output to
  // null, where FindPartitionByLabel leaves its output as it was. The label would match, but the
  // search ends before volumes are compared. The one console message comes from Find; this direct
  // call prints none.
  EXPECT_EQ(GetPhysicalDriveHandle(Images, &DriveHandle), EFI_NOT_FOUND);
  EXPECT_EQ(DriveHandle, nullptr);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Find(&Found), EFI_NOT_FOUND);
  EXPECT_EQ(Fw.Console(), u"Error getting handle for physical drive\r\n");
  ExpectNothingHeld();
}

TEST_F(Discovery, ImageHandleWithoutLoadedImage) {
  int Drive = Fw.AddDrive();
  EFI_HANDLE Images = Fw.AddVolume(Drive, u"IMAGES");
  Init(Images);
  EFI_HANDLE Part = (EFI_HANDLE)0x55;
  EXPECT_EQ(GetImagePartHandle(Images, &Part), EFI_UNSUPPORTED);  // a volume carries no loaded image
  EXPECT_EQ(Part, (EFI_HANDLE)0x55);
}

// Device paths written out byte by byte.
const UINT8 kEndOnly[] = {0x7F, 0xFF, 4, 0};
const UINT8 kDrive[] = {1, 4, 8, 0, 1, 2, 3, 4, 0x7F, 0xFF, 4, 0};
const UINT8 kPartition[] = {1, 4, 8, 0, 1, 2, 3, 4, 4, 1, 6, 0, 9, 9, 0x7F, 0xFF, 4, 0};
// Differs from kPartition only in the last byte of its first node, 5 instead of 4, so a prefix
// check that compared just node types and lengths would accept it.
const UINT8 kOtherDrive[] = {1, 4, 8, 0, 1, 2, 3, 5, 4, 1, 6, 0, 9, 9, 0x7F, 0xFF, 4, 0};
// An end-of-instance node is walked over like any other.
const UINT8 kWithInstanceEnd[] = {1, 4, 8, 0, 1, 2, 3, 4, 0x7F, 0x01, 4, 0, 4, 1, 6, 0, 9, 9, 0xFF, 0xFF, 4, 0};

const EFI_DEVICE_PATH_PROTOCOL *Path(const UINT8 *Bytes) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes); }

TEST(DevicePaths, LastNodeAndPrefix) {
  auto *End = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path(kEndOnly));
  EXPECT_EQ(GetLastDevicePathNode(End), End);
  auto *Part = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path(kPartition));
  // The last node is the one before the end node. Here the drive node takes 8 bytes, so the
  // partition node starts at 8; with the 4-byte instance end in between it starts at 12. A path of
  // nothing but an end node returns that node.
  EXPECT_EQ((const UINT8 *)GetLastDevicePathNode(Part), kPartition + 8);
  auto *Instances = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path(kWithInstanceEnd));
  EXPECT_EQ((const UINT8 *)GetLastDevicePathNode(Instances), kWithInstanceEnd + 12);

  // A path is a prefix of itself, and an empty path is a prefix of any other, since the end node
  // of the prefix is not compared. A longer path is no prefix of a shorter one, and a null on
  // either side gives FALSE.
  struct Case {
    const UINT8 *Prefix;
    const UINT8 *Full;
    BOOLEAN Expected;
  } Cases[] = {
      {kDrive, kPartition, TRUE},      {kPartition, kPartition, TRUE}, {kEndOnly, kPartition, TRUE},
      {kDrive, kOtherDrive, FALSE},    {kPartition, kDrive, FALSE},    {nullptr, kPartition, FALSE},
      {kDrive, nullptr, FALSE},        {kDrive, kWithInstanceEnd, TRUE},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsDevicePathPrefix(C.Prefix ? Path(C.Prefix) : nullptr, C.Full ? Path(C.Full) : nullptr), C.Expected);
  }
}

}  // namespace
