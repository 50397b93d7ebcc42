// The handle database and device paths (firmware-facts.md sections 6-7).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostfw/HostFirmware.h"

using namespace hostfw;

namespace {

// Drives the emulated boot services table to check which handles exist, which protocols they carry
// and how their device paths are laid out. Each test builds drives, volumes or images on a fresh
// Firmware, looks handles up through the fixture's wrappers and compares raw path bytes or status
// codes. PathBytes turns a path into a byte vector by stepping over nodes, whose little-endian
// length sits in bytes 2 and 3, until it meets the 7F FF end node. It needs a terminated path and
// a non-null pointer. Locating by protocol returns handles in an order that several tests index
// into.
std::vector<uint8_t> PathBytes(const void *Path) {
  const uint8_t *P = static_cast<const uint8_t *>(Path);
  const uint8_t *Node = P;
  while (!(Node[0] == 0x7F && Node[1] == 0xFF)) Node += Node[2] | Node[3] << 8;
  return std::vector<uint8_t>(P, Node + 4);
}

class HandlesTest : public ::testing::Test {
 protected:
  // Folds any failure into nullptr, so a test can check absence with one comparison. Tests that
  // care which status came back call the service directly.
  void *Protocol(EFI_HANDLE H, EFI_GUID &G) {
    void *I = nullptr;
    return Bs->HandleProtocol(H, &G, &I) == EFI_SUCCESS ? I : nullptr;
  }
  // A failed lookup becomes an empty vector. The handles are copied out before the pool array is
  // freed, so a call leaves no live pool block behind, which the pool counts further down depend
  // on.
  std::vector<EFI_HANDLE> Locate(EFI_GUID &G) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    if (Bs->LocateHandleBuffer(ByProtocol, &G, nullptr, &Count, &Buffer) != EFI_SUCCESS) return {};
    std::vector<EFI_HANDLE> Out(Buffer, Buffer + Count);
    Bs->FreePool(Buffer);
    return Out;
  }

  Firmware Fw;
  // Members initialise in declaration order, so Fw has to stay above Bs for this initialiser to
  // read a constructed object.
  EFI_BOOT_SERVICES *Bs = Fw.SystemTable()->BootServices;
};

TEST_F(HandlesTest, PartitionPathIsVenHwThenHdThenEnd) {
  int D = Fw.AddDrive();
  Fw.AddVolume(D, u"BOOTESP");
  EFI_HANDLE Second = Fw.AddVolume(D, u"CEKERNEL");
  std::vector<uint8_t> P = PathBytes(Protocol(Second, gEfiDevicePathProtocolGuid));
  // 28 bytes for the hardware node, 42 for the partition node and 4 for the end node make 74.
  ASSERT_EQ(P.size(), 74u);
  const uint8_t VenHw[] = {0x01, 0x04, 0x1C, 0x00, 0x9E, 0xCA, 0x7D, 0x83, 0x74, 0xE8, 0x82, 0x4D, 0xB2, 0x9A,
                           0x23, 0xFE, 0x0E, 0x23, 0xD1, 0xE2, 0x00, 0x3E, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(P.data(), VenHw, sizeof VenHw), 0);
  // The hardware node is 28 bytes long, so the partition node starts right after it.
  const uint8_t *Hd = P.data() + 28;
  EXPECT_EQ(Hd[0], 0x04);
  EXPECT_EQ(Hd[1], 0x01);
  EXPECT_EQ(Hd[2], 42);
  uint32_t Number;
  uint64_t Start, Size;
  // The fields are copied out because they need not be aligned: the 64-bit start lies 28 + 8 = 36
  // bytes into the path, which is not a multiple of 8.
  std::memcpy(&Number, Hd + 4, 4);
  std::memcpy(&Start, Hd + 8, 8);
  std::memcpy(&Size, Hd + 16, 8);
  EXPECT_EQ(Number, 2u);
  // The second partition begins where one of equal size starting at block 2048 would end: 2048 +
  // 40960 = 43008.
  EXPECT_EQ(Start, 43008u);
  EXPECT_EQ(Size, 40960u);
  EXPECT_EQ(Hd[40], 2) << "MBRType GPT";
  EXPECT_EQ(Hd[41], 2) << "SignatureType GUID";
  EXPECT_EQ(std::vector<uint8_t>(P.end() - 4, P.end()), (std::vector<uint8_t>{0x7F, 0xFF, 0x04, 0x00}));
}

TEST_F(HandlesTest, DrivesHaveDistinctVenHwPaths) {
  int A = Fw.AddDrive(), B = Fw.AddDrive();
  Fw.AddVolume(A, u"A");
  Fw.AddVolume(B, u"B");
  std::vector<EFI_HANDLE> Disks = Locate(gEfiBlockIoProtocolGuid);
  // Two drives and one partition on each give four block devices. Each drive comes directly before
  // its partition, so indexes 0 and 2 are drives and 1 and 3 are partitions.
  ASSERT_EQ(Disks.size(), 4u);
  auto PA = PathBytes(Protocol(Disks[0], gEfiDevicePathProtocolGuid));
  auto PB = PathBytes(Protocol(Disks[2], gEfiDevicePathProtocolGuid));
  // A drive's path has no partition node: 28 + 4 = 32 bytes.
  EXPECT_EQ(PA.size(), 32u);
  EXPECT_EQ(PB.size(), 32u);
  EXPECT_NE(PA, PB);
  auto *Media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Protocol(Disks[0], gEfiBlockIoProtocolGuid))->Media;
  EXPECT_FALSE(Media->LogicalPartition);
  // LastBlock is the inclusive last index, so the drive has 131072 blocks.
  EXPECT_EQ(Media->LastBlock, 131071u);
  Media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Protocol(Disks[1], gEfiBlockIoProtocolGuid))->Media;
  EXPECT_TRUE(Media->LogicalPartition);
  // Again inclusive: 40960 blocks, the same size the partition node reports in the path test.
  EXPECT_EQ(Media->LastBlock, 40959u);
}

// As on QEMU, the drive added last (the lower virtio-mmio address) comes first.
TEST_F(HandlesTest, LocateHandleBufferListsDrivesThenTheirPartitions) {
  int A = Fw.AddDrive(), B = Fw.AddDrive();
  EFI_HANDLE B1 = Fw.AddVolume(B, u"OTHER");
  EFI_HANDLE A1 = Fw.AddVolume(A, u"BOOTESP");
  EFI_HANDLE A2 = Fw.AddVolume(A, u"CEKERNEL");
  EFI_HANDLE Loose = Fw.AddVolume(B, u"NOPATH", {.WithDevicePath = false});
  // Loose was added last but is listed beside B1, so the order follows the drive first and the
  // order of adding second. It keeps its place although it has no device path.
  EXPECT_EQ(Locate(gEfiSimpleFileSystemProtocolGuid), (std::vector<EFI_HANDLE>{B1, Loose, A1, A2}));
  // Gives a zero baseline, so the single block counted below can only be the array from the direct
  // call.
  EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Fw.LivePoolBlocks(), 1u) << "the array is pool memory";
  EXPECT_EQ(Fw.LivePoolBytes(), 4 * sizeof(EFI_HANDLE));
  Bs->FreePool(Buffer);
  // No image has been created here, so nothing carries this protocol. An empty result is reported
  // as an error, not as success with a count of zero.
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
}

TEST_F(HandlesTest, VolumeKinds) {
  int D = Fw.AddDrive(), W = Fw.AddDrive();
  // Without a device path the volume also lacks block I/O and offers just its file system to a
  // lookup by handle.
  EFI_HANDLE Loose = Fw.AddVolume(D, u"NOPATH", {.WithDevicePath = false});
  // A whole-disk volume puts its file system on the drive's handle, so its path is the 32-byte
  // drive path with no partition node.
  EFI_HANDLE Whole = Fw.AddVolume(W, u"FLOPPY", {.WholeDisk = true});
  EXPECT_NE(Protocol(Loose, gEfiSimpleFileSystemProtocolGuid), nullptr);
  EXPECT_EQ(Protocol(Loose, gEfiDevicePathProtocolGuid), nullptr);
  EXPECT_EQ(Protocol(Loose, gEfiBlockIoProtocolGuid), nullptr);
  EXPECT_NE(Protocol(Whole, gEfiBlockIoProtocolGuid), nullptr) << "the drive's own handle";
  EXPECT_EQ(PathBytes(Protocol(Whole, gEfiDevicePathProtocolGuid)).size(), 32u);
}

TEST_F(HandlesTest, LocateDevicePathTakesTheLongestPrefix) {
  int D = Fw.AddDrive();
  EFI_HANDLE Part = Fw.AddVolume(D, u"BOOTESP");
  std::vector<EFI_HANDLE> Disks = Locate(gEfiBlockIoProtocolGuid);
  std::vector<uint8_t> Full = PathBytes(Protocol(Part, gEfiDevicePathProtocolGuid));
  // Keeps the 28-byte drive node and closes it with a new end node, which yields a path that names
  // the drive itself.
  std::vector<uint8_t> Truncated(Full.begin(), Full.begin() + 28);
  Truncated.insert(Truncated.end(), {0x7F, 0xFF, 0x04, 0x00});

  struct Case {
    std::vector<uint8_t> Path;
    EFI_GUID *Protocol;
    EFI_STATUS Status;
    EFI_HANDLE Device;
    // Bytes the path pointer must move on success, which is the length of the matched prefix. The
    // full path matches 28 + 42 = 70 bytes and stops at the end node. On failure it must stay at
    // 0.
    size_t Advance;
  } Cases[] = {
      {Full, &gEfiBlockIoProtocolGuid, EFI_SUCCESS, Part, 70},
      {Truncated, &gEfiBlockIoProtocolGuid, EFI_SUCCESS, Disks[0], 28},
      {Truncated, &gEfiSimpleFileSystemProtocolGuid, EFI_NOT_FOUND, nullptr, 0},
      {{0x7F, 0xFF, 0x04, 0x00}, &gEfiBlockIoProtocolGuid, EFI_NOT_FOUND, nullptr, 0},
  };
  // Taken by reference because the call gets a pointer into the case's own vector, and the advance
  // is measured from that same buffer.
  for (auto &C : Cases) {
    auto *Start = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(C.Path.data());
    EFI_DEVICE_PATH_PROTOCOL *Dp = Start;
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(Bs->LocateDevicePath(C.Protocol, &Dp, &Device), C.Status);
    EXPECT_EQ(Device, C.Device);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(Dp) - C.Path.data(), ptrdiff_t(C.Advance));
  }
}

TEST_F(HandlesTest, WholeDiskPathTruncatedToEndIsNotFound) {
  int W = Fw.AddDrive();
  EFI_HANDLE Whole = Fw.AddVolume(W, u"FLOPPY", {.WholeDisk = true});
  std::vector<uint8_t> Path = PathBytes(Protocol(Whole, gEfiDevicePathProtocolGuid));
  // Overwriting the first node's header with an end node makes the path empty at once. The other
  // 28 bytes stay in the buffer behind the terminator and must not be matched.
  std::memcpy(Path.data(), "\x7F\xFF\x04\x00", 4);
  auto *Dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EFI_HANDLE Device = nullptr;
  EXPECT_EQ(Bs->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Dp, &Device), EFI_NOT_FOUND);
}

TEST_F(HandlesTest, ImageHandleCarriesLoadedImageAndNoDevicePath) {
  int D = Fw.AddDrive();
  EFI_HANDLE Esp = Fw.AddVolume(D, u"BOOTESP");
  EFI_HANDLE Image = Fw.CreateImage(Esp);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Protocol(Image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DeviceHandle, Esp);
  std::vector<uint8_t> File = PathBytes(Loaded->FilePath);
  // A 48-byte file path node plus the 4-byte end node. The node holds a 4-byte header and 22
  // UTF-16 units, the 21 characters and their terminator: 4 + 44 = 48.
  ASSERT_EQ(File.size(), 52u);
  EXPECT_EQ(File[0], 0x04);
  EXPECT_EQ(File[1], 0x04);
  EXPECT_EQ(File[2], 48);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(File.data() + 4)), u"\\EFI\\BOOT\\BOOTARM.EFI");
  // Starts as a non-null marker, so the null check afterwards proves that the failing call cleared
  // it.
  void *I = reinterpret_cast<void *>(1);
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiDevicePathProtocolGuid, &I), EFI_UNSUPPORTED);
  EXPECT_EQ(I, nullptr);
}

TEST_F(HandlesTest, ProtocolLookupMisses) {
  int D = Fw.AddDrive();
  EFI_HANDLE V = Fw.AddVolume(D, u"X");
  EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void *I = reinterpret_cast<void *>(1);
  EXPECT_EQ(Bs->HandleProtocol(V, &Unknown, &I), EFI_UNSUPPORTED);
  EXPECT_EQ(I, nullptr);
  // The marker is set again before each call, otherwise the null left by the previous one would
  // hide a call that writes nothing.
  I = reinterpret_cast<void *>(1);
  EXPECT_EQ(Bs->OpenProtocol(V, &Unknown, &I, nullptr, V, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL), EFI_UNSUPPORTED);
  EXPECT_EQ(I, nullptr);
  I = reinterpret_cast<void *>(1);
  EXPECT_EQ(Bs->LocateProtocol(&Unknown, nullptr, &I), EFI_NOT_FOUND);
  EXPECT_EQ(I, nullptr);
  // With a protocol the handle does have, a missing output pointer is what gets refused.
  EXPECT_EQ(Bs->OpenProtocol(V, &gEfiDevicePathProtocolGuid, nullptr, nullptr, V, 1), EFI_INVALID_PARAMETER);
}

TEST_F(HandlesTest, OpenProtocolWithoutAgentAnswersAsHandleProtocol) {
  int D = Fw.AddDrive();
  EFI_HANDLE V = Fw.AddVolume(D, u"X");
  void *Expected = Protocol(V, gEfiDevicePathProtocolGuid);
  // The agent handle passed below is null, and for both attributes the answer must be the very
  // pointer HandleProtocol gave.
  for (UINT32 Attr : {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, EFI_OPEN_PROTOCOL_GET_PROTOCOL}) {
    void *I = nullptr;
    EXPECT_EQ(Bs->OpenProtocol(V, &gEfiDevicePathProtocolGuid, &I, nullptr, V, Attr), EFI_SUCCESS);
    EXPECT_EQ(I, Expected);
  }
}

TEST_F(HandlesTest, StatusCodeProtocolCanBeTakenAway) {
  void *I = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &I), EFI_SUCCESS);
  EXPECT_NE(I, nullptr);
  Fw.SetStatusCodeAvailable(false);
  EXPECT_EQ(Bs->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &I), EFI_NOT_FOUND);
  EXPECT_EQ(I, nullptr);
  Fw.SetStatusCodeAvailable(true);
  EXPECT_EQ(Bs->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &I), EFI_SUCCESS);
}

TEST_F(HandlesTest, DebugMaskIsAbsentUntilInstalled) {
  int D = Fw.AddDrive();
  EFI_HANDLE Image = Fw.CreateImage(Fw.AddVolume(D, u"BOOTESP"));
  EXPECT_EQ(Protocol(Image, gEfiDebugMaskProtocolGuid), nullptr);
  // Adds the protocol to an image handle that already exists, so the same lookup that just failed
  // now succeeds.
  Fw.InstallDebugMask(Image, 0x80000040);
  auto *Mask = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(Protocol(Image, gEfiDebugMaskProtocolGuid));
  ASSERT_NE(Mask, nullptr);
  UINTN Value = 0;
  EXPECT_EQ(Mask->GetDebugMask(Mask, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x80000040u);
  // Counts the one call made through the protocol. Looking the protocol up did not add to it.
  EXPECT_EQ(Fw.CallCount(Service::GetDebugMask), 1u);
}

}  // namespace
