// The simulator's Block I/O reads, the volume option for firmware that reports
// no label, and AllocatePool granting oversized requests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostfw/FileCalls.h"
#include "hostfw/HostFirmware.h"
#include "storage/FatVolumeLabel.h"

namespace {

using hostfw::Service;

// Compares the simulated disks, block by block, with FAT and GPT layouts worked out by hand, and
// with what the file-system calls report for the same volume. A test adds volumes to a drive,
// fetches a handle's Block I/O and reads through it. The volumes share one layout with the root
// directory at block 84, so that block is where the tests look for a label. SetUp supplies the
// drive and boot services that tests and helpers rely on, and the firmware is new for each test,
// so call counts start from zero.
class BlockIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drive = Fw.AddDrive();
    Bs = Fw.SystemTable()->BootServices;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIoOf(EFI_HANDLE H) {
    void *P = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(H, &gEfiBlockIoProtocolGuid, &P), EFI_SUCCESS);
    return static_cast<EFI_BLOCK_IO_PROTOCOL *>(P);
  }
  // Lba counts blocks but Bytes counts bytes, so Bytes must be a multiple of 512. The 0xCC fill
  // keeps bytes the read failed to write from passing as zeros.
  std::vector<uint8_t> Read(EFI_BLOCK_IO_PROTOCOL *B, EFI_LBA Lba, UINTN Bytes = 512) {
    std::vector<uint8_t> Out(Bytes, 0xCC);
    EXPECT_EQ(B->ReadBlocks(B, B->Media->MediaId, Lba, Bytes, Out.data()), EFI_SUCCESS);
    return Out;
  }
  // Asks the file system for the label instead of reading it from the blocks, so the two views can
  // be compared. The returned string copies the label before Buf is destroyed.
  std::u16string ReportedLabel(EFI_HANDLE H) {
    EFI_FILE_PROTOCOL *Root = hostfw::calls::OpenRoot(H);
    std::vector<uint8_t> Buf(256);
    UINTN Size = Buf.size();
    EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Buf.data()), EFI_SUCCESS);
    EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
    return reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buf.data())->VolumeLabel;
  }
  hostfw::Firmware Fw;
  EFI_BOOT_SERVICES *Bs = nullptr;
  int Drive = 0;
};

TEST_F(BlockIoTest, AVolumeReadsAsTheMeasuredFat16WithItsLabel) {
  EFI_BLOCK_IO_PROTOCOL *B = BlockIoOf(Fw.AddVolume(Drive, u"lowmkfs"));
  EXPECT_EQ(B->Media->BlockSize, 512u);
  const std::vector<uint8_t> Boot = Read(B, 0);
  FAT_LABEL_LOCATION L = {};
  ASSERT_TRUE(ParseFatBootSector(Boot.data(), Boot.size(), &L));
  EXPECT_EQ(L.Type, FatType16);
  EXPECT_EQ(L.RootOffset, 43008u);  // 4 reserved and 2 x 40 FAT sectors, as mkfs.vfat made them
  EXPECT_EQ(L.RootBytes, 512u * 32);
  EXPECT_EQ(std::string((const char *)L.BootLabel, 11), "lowmkfs    ");
  EXPECT_EQ(Read(B, 4)[0], 0xF8);   // the first FAT's media entry
  EXPECT_EQ(Read(B, 44)[0], 0xF8);  // the second's
  // Block 84 follows from the layout: 4 reserved + 2 x 40 FAT sectors = 84, and 84 x 512 = 43008,
  // the RootOffset above.
  const std::vector<uint8_t> Root = Read(B, 84);
  EXPECT_EQ(std::string((const char *)Root.data(), 11), "lowmkfs    ");
  // Byte 11 of a directory entry holds its attributes, and 0x08 marks a volume label. Entries are
  // 32 bytes long, so byte 32 starts the next one.
  EXPECT_EQ(Root[11], 0x08);
  EXPECT_EQ(Root[32], 0x00) << "the end of the directory follows";
  // Reads of several blocks, the last block included.
  EXPECT_EQ(Read(B, 83, 1024), [&] {
    std::vector<uint8_t> Two(512, 0);
    Two.insert(Two.end(), Root.begin(), Root.end());
    return Two;
  }());
  EXPECT_EQ(Read(B, B->Media->LastBlock), std::vector<uint8_t>(512, 0));
  // Requests are counted, not blocks: the two-block read adds one to the five single-block reads.
  EXPECT_EQ(Fw.CallCount(Service::ReadBlocks), 6u);
}

TEST_F(BlockIoTest, NoLabelHasNoEntryAndNoNameAndALabelSetLaterShows) {
  EFI_HANDLE V = Fw.AddVolume(Drive, u"");
  EFI_BLOCK_IO_PROTOCOL *B = BlockIoOf(V);
  // The boot sector keeps its own label copy at 0x2B, padded to 11 characters without a
  // terminator, hence the explicit length. The temporary vector lives until the string has been
  // built.
  EXPECT_EQ(std::string((const char *)&Read(B, 0)[0x2B], 11), "NO NAME    ");
  EXPECT_EQ(Read(B, 84), std::vector<uint8_t>(512, 0));
  EFI_FILE_PROTOCOL *Root = hostfw::calls::OpenRoot(V);
  std::u16string Label = u"NEWLABEL";
  // The size is in bytes and includes the terminator: 2 x (8 + 1) = 18 here. Block 84 was already
  // read as empty, so the next read shows that blocks follow the current label.
  ASSERT_EQ(Root->SetInfo(Root, &hostfw::gEfiFileSystemVolumeLabelInfoIdGuid, 2 * (Label.size() + 1), Label.data()), EFI_SUCCESS);
  Root->Close(Root);
  EXPECT_EQ(std::string((const char *)Read(B, 84).data(), 11), "NEWLABEL   ");
}

// Each request on each family, as the conformance program measured them
// (block-io-edges in tests/conformance/expected*.txt).
class BlockIoRequestTest : public ::testing::TestWithParam<hostfw::Profile> {};

TEST_P(BlockIoRequestTest, RequestsAreCheckedAsItsFirmwareWasMeasured) {
  hostfw::Firmware Fw(GetParam());
  void *P = nullptr;
  ASSERT_EQ(Fw.SystemTable()->BootServices->HandleProtocol(Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL"), &gEfiBlockIoProtocolGuid, &P),
            EFI_SUCCESS);
  auto *B = static_cast<EFI_BLOCK_IO_PROTOCOL *>(P);
  const bool Uboot = GetParam() == hostfw::Profile::Uboot;
  EXPECT_EQ(B->Media->MediaId, Uboot ? 1u : 0u);
  EXPECT_EQ(B->Media->IoAlign, Uboot ? 512u : 0u);
  EXPECT_EQ(B->Revision, Uboot ? 0u : 0x2001Fu);
  // The 512-byte alignment makes Misalign the sole cause of a misaligned buffer, and the 8 extra
  // bytes leave room for that shift.
  alignas(512) static uint8_t Buf[4096 + 8];
  const EFI_LBA Last = B->Media->LastBlock;
  const UINT32 Id = B->Media->MediaId;
  struct Case {
    const char *Name;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    UINTN Misalign;
    EFI_STATUS Edk2;
    EFI_STATUS Uboot;
  };
  const Case Cases[] = {
      {"another medium", Id + 1, 0, 512, 0, EFI_SUCCESS, EFI_MEDIA_CHANGED},
      {"not whole blocks", Id, 0, 513, 0, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},
      {"half a block", Id, 0, 256, 0, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},
      {"past the last block", Id, Last + 1, 512, 0, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {"running past the last block", Id, Last, 1024, 0, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {"nothing", Id, 0, 0, 0, EFI_SUCCESS, EFI_SUCCESS},
      {"a buffer aligned to 8, not 512", Id, 0, 512, 8, EFI_SUCCESS, EFI_INVALID_PARAMETER},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    std::memset(Buf, 0xCC, sizeof(Buf));
    const EFI_STATUS Want = Uboot ? K.Uboot : K.Edk2;
    EXPECT_EQ(B->ReadBlocks(B, K.MediaId, K.Lba, K.Size, Buf + K.Misalign), Want);
    // A refused request must leave the buffer untouched, and so must a successful one of size
    // zero. With Misalign 8 and 512 bytes read, bytes 0 to 7 and those from 520 on must still be
    // 0xCC.
    const UINTN Written = Want == EFI_SUCCESS ? K.Size : 0;
    for (UINTN I = 0; I < sizeof(Buf); ++I) {
      if (I < K.Misalign || I >= K.Misalign + Written) ASSERT_EQ(Buf[I], 0xCC) << "written at " << I;
    }
    // The cases that succeed with data all read block 0, whose signature starts with 0x55 at byte
    // 510.
    if (Written != 0) EXPECT_EQ(Buf[K.Misalign + 510], 0x55) << "the boot sector";
  }
  // The injected error hits the next call, even though the cases above already made several, and
  // is gone on the call after that.
  Fw.FailNth(Service::ReadBlocks, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(B->ReadBlocks(B, Id, 0, 512, Buf), EFI_DEVICE_ERROR);
  EXPECT_EQ(B->ReadBlocks(B, Id, 0, 512, Buf), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Families, BlockIoRequestTest, ::testing::Values(hostfw::Profile::Edk2, hostfw::Profile::Uboot),
                         [](const auto &Info) { return std::string(hostfw::ProfileName(Info.param)); });

// The drive reads as the GPT disk tools/disk/make-disk.sh builds, its
// partitions' blocks where the entries put them.
TEST_F(BlockIoTest, ADriveReadsAsAGptDiskHoldingItsVolumes) {
  Fw.AddVolume(Drive, u"IMAGES");
  EFI_HANDLE Os = Fw.AddVolume(Drive, u"CEKERNEL");
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  // The drive was added before its volumes, so its handle is expected first; the LogicalPartition
  // check below confirms it. The handle is used before its array is freed.
  EFI_BLOCK_IO_PROTOCOL *Disk = BlockIoOf(Handles[0]);
  Bs->FreePool(Handles);
  ASSERT_FALSE(Disk->Media->LogicalPartition);
  EXPECT_EQ(Disk->Media->LastBlock, 131071u);
  const std::vector<uint8_t> Mbr = Read(Disk, 0);
  EXPECT_EQ(Mbr[0x1C2], 0xEE) << "a protective MBR";
  EXPECT_EQ(Mbr[0x1FE] | Mbr[0x1FF] << 8, 0xAA55);
  // GPT keeps one header in block 1 and a backup in the last block. Each must state its own
  // position at offset 24 and point at offset 72 to an entry array with a matching checksum.
  for (EFI_LBA HeaderLba : {EFI_LBA(1), Disk->Media->LastBlock}) {
    SCOPED_TRACE(HeaderLba);
    std::vector<uint8_t> Header = Read(Disk, HeaderLba);
    EXPECT_EQ(std::string((const char *)Header.data(), 8), "EFI PART");
    auto Le = [&](size_t At, int Bytes) {
      uint64_t V = 0;
      // Bytes are stored lowest first, so the loop starts at the highest: 00 A8 followed by zeros
      // gives 0xA800, or 43008.
      for (int I = Bytes - 1; I >= 0; --I) V = V << 8 | Header[At + size_t(I)];
      return V;
    };
    EXPECT_EQ(Le(24, 8), HeaderLba);
    const uint32_t Stored = uint32_t(Le(16, 4));
    // The header checksum is computed with its own field as zero, so the stored value must be
    // saved before this clears it.
    std::memset(&Header[16], 0, 4);
    UINT32 Crc = 0;
    ASSERT_EQ(Bs->CalculateCrc32(Header.data(), 92, &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, Stored);
    const std::vector<uint8_t> Entries = Read(Disk, Le(72, 8), 128 * 128);
    ASSERT_EQ(Bs->CalculateCrc32(const_cast<uint8_t *>(Entries.data()), Entries.size(), &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, uint32_t(Le(88, 4)));
    auto EntryLe = [&](size_t At) {
      uint64_t V = 0;
      for (int I = 7; I >= 0; --I) V = V << 8 | Entries[At + size_t(I)];
      return V;
    };
    // Entries are 128 bytes, so the second starts at 128, with its first block at +32 and its
    // inclusive last block at +40. Here 43008 counts blocks, 2048 + 40960, and only happens to
    // equal the root directory's byte offset.
    EXPECT_EQ(EntryLe(128 + 32), 43008u) << "the second partition's first block";
    EXPECT_EQ(EntryLe(128 + 40), 43008u + 40959);
    EXPECT_EQ(EntryLe(256 + 32), 0u) << "no third partition";
  }
  EXPECT_EQ(Read(Disk, 43008 + 84), Read(BlockIoOf(Os), 84)) << "the second volume's root";
}

// Disk I/O: on edk2 beside every Block I/O, reading bytes at any offset;
// U-Boot has none.
TEST(DiskIoTest, Edk2ReadsBytesAndUbootHasNone) {
  for (hostfw::Profile Family : {hostfw::Profile::Edk2, hostfw::Profile::Uboot}) {
    SCOPED_TRACE(hostfw::ProfileName(Family));
    hostfw::Firmware Fw(Family);
    EFI_HANDLE V = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
    void *P = nullptr;
    const EFI_STATUS S = Fw.SystemTable()->BootServices->HandleProtocol(V, &hostfw::gEfiDiskIoProtocolGuid, &P);
    if (Family == hostfw::Profile::Uboot) {
      EXPECT_EQ(S, EFI_UNSUPPORTED);
      continue;
    }
    ASSERT_EQ(S, EFI_SUCCESS);
    auto *D = static_cast<hostfw::EFI_DISK_IO_PROTOCOL *>(P);
    // The twelfth byte stays zero and terminates the 11 label bytes read from an offset that is
    // not block aligned.
    char Label[12] = {};
    EXPECT_EQ(D->ReadDisk(D, 0, 0x2B, 11, Label), EFI_SUCCESS);
    EXPECT_STREQ(Label, "CEKERNEL   ");
    // The volume ends at byte 20971520. The last four bytes can be read, but starting at the end
    // or running two bytes over it is refused; refused calls still count towards the four below.
    const UINT64 End = 40960ull * 512;
    uint8_t Tail[4];
    EXPECT_EQ(D->ReadDisk(D, 0, End - 4, 4, Tail), EFI_SUCCESS);
    EXPECT_EQ(D->ReadDisk(D, 0, End, 4, Tail), EFI_INVALID_PARAMETER);
    EXPECT_EQ(D->ReadDisk(D, 0, End - 2, 4, Tail), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Fw.CallCount(Service::ReadDisk), 4u);
  }
}

TEST_F(BlockIoTest, AWholeDiskVolumeReadsThroughItsDrive) {
  int Floppy = Fw.AddDrive();
  hostfw::VolumeOptions Whole;
  Whole.WholeDisk = true;
  EFI_BLOCK_IO_PROTOCOL *B = BlockIoOf(Fw.AddVolume(Floppy, u"FLOPPY", Whole));
  EXPECT_EQ(std::string((const char *)Read(B, 84).data(), 11), "FLOPPY     ");
}

TEST_F(BlockIoTest, FirmwareThatReportsNoLabelStillHoldsItOnTheVolume) {
  hostfw::VolumeOptions NoLabel;
  NoLabel.FirmwareReportsNoLabel = true;
  EFI_HANDLE V = Fw.AddVolume(Drive, u"CEKERNEL", NoLabel);
  EFI_HANDLE Edk2 = Fw.AddVolume(Drive, u"CEKERNEL");
  EXPECT_EQ(ReportedLabel(V), u"");
  EXPECT_EQ(ReportedLabel(Edk2), u"CEKERNEL");
  EFI_FILE_PROTOCOL *Root = hostfw::calls::OpenRoot(V);
  UINTN Size = 0;
  EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The fixed fields take 36 bytes and an empty label's terminator 2; reporting CEKERNEL would
  // need 36 + 18 = 54.
  EXPECT_EQ(Size, 38u);  // as for a volume without a label
  // The previous call stored 38 here, which would be enough for the next query, so it must be
  // reset to get the size again.
  Size = 0;
  EXPECT_EQ(Root->GetInfo(Root, &hostfw::gEfiFileSystemVolumeLabelInfoIdGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2u);
  Root->Close(Root);
  EXPECT_EQ(Fw.View(V).Label(), u"CEKERNEL");
  EXPECT_EQ(std::string((const char *)Read(BlockIoOf(V), 84).data(), 11), "CEKERNEL   ");
}

TEST_F(BlockIoTest, PoolCanGrantOversizedRequestsAsUBootDid) {
  Fw.SetPoolGrantsOversized(true);
  // The top 4 KiB of UINTN's range: from 0xFFFFF000 with 32 bits, from 0xFFFFFFFFFFFFF000 with 64.
  const UINTN Top = ~UINTN(0);
  // Both ends of the granted range are tried. With 32 bits, 0xFFFFF000 is granted while
  // 0xFFFFEFFF, tried further down, is refused.
  for (UINTN Huge : {Top, Top - 0xFFF}) {
    void *P = nullptr;
    EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, Huge, &P), EFI_SUCCESS);
    EXPECT_NE(P, nullptr);
    EXPECT_EQ(Bs->FreePool(P), EFI_SUCCESS);
  }
  EXPECT_EQ(Fw.OversizedGrants(), 2u);
  // Below that, the pool's limit still refuses.
  void *P = reinterpret_cast<void *>(0x1234);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, Top - 0x1000, &P), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(P, nullptr);
  EXPECT_EQ(Fw.OversizedGrants(), 2u);
  EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
}

}  // namespace
