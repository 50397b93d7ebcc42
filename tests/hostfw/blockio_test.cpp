// The simulator's Block I/O reads, the volume option for firmware that reports
// no label, and AllocatePool granting oversized requests.
#include <gtest/gtest.h>

#include <vector>

#include "hostfw/FileCalls.h"
#include "hostfw/HostFirmware.h"
#include "storage/FatVolumeLabel.h"

namespace {

using hostfw::Service;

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
  std::vector<uint8_t> Read(EFI_BLOCK_IO_PROTOCOL *B, EFI_LBA Lba, UINTN Bytes = 512) {
    std::vector<uint8_t> Out(Bytes, 0xCC);
    EXPECT_EQ(B->ReadBlocks(B, B->Media->MediaId, Lba, Bytes, Out.data()), EFI_SUCCESS);
    return Out;
  }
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
  const std::vector<uint8_t> Root = Read(B, 84);
  EXPECT_EQ(std::string((const char *)Root.data(), 11), "lowmkfs    ");
  EXPECT_EQ(Root[11], 0x08);
  EXPECT_EQ(Root[32], 0x00) << "the end of the directory follows";
  // Reads of several blocks, the last block included.
  EXPECT_EQ(Read(B, 83, 1024), [&] {
    std::vector<uint8_t> Two(512, 0);
    Two.insert(Two.end(), Root.begin(), Root.end());
    return Two;
  }());
  EXPECT_EQ(Read(B, B->Media->LastBlock), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(Fw.CallCount(Service::ReadBlocks), 6u);
}

TEST_F(BlockIoTest, NoLabelHasNoEntryAndNoNameAndALabelSetLaterShows) {
  EFI_HANDLE V = Fw.AddVolume(Drive, u"");
  EFI_BLOCK_IO_PROTOCOL *B = BlockIoOf(V);
  EXPECT_EQ(std::string((const char *)&Read(B, 0)[0x2B], 11), "NO NAME    ");
  EXPECT_EQ(Read(B, 84), std::vector<uint8_t>(512, 0));
  EFI_FILE_PROTOCOL *Root = hostfw::calls::OpenRoot(V);
  std::u16string Label = u"NEWLABEL";
  ASSERT_EQ(Root->SetInfo(Root, &hostfw::gEfiFileSystemVolumeLabelInfoIdGuid, 2 * (Label.size() + 1), Label.data()), EFI_SUCCESS);
  Root->Close(Root);
  EXPECT_EQ(std::string((const char *)Read(B, 84).data(), 11), "NEWLABEL   ");
}

TEST_F(BlockIoTest, RequestsAreCheckedAsUefiSays) {
  EFI_BLOCK_IO_PROTOCOL *B = BlockIoOf(Fw.AddVolume(Drive, u"CEKERNEL"));
  std::vector<uint8_t> Buf(4096, 0xCC);
  const EFI_LBA Last = B->Media->LastBlock;
  struct Case {
    const char *Name;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"another medium", 1, 0, 512, EFI_MEDIA_CHANGED},
      {"not whole blocks", 0, 0, 513, EFI_BAD_BUFFER_SIZE},
      {"half a block", 0, 0, 256, EFI_BAD_BUFFER_SIZE},
      {"past the last block", 0, Last + 1, 512, EFI_INVALID_PARAMETER},
      {"running past the last block", 0, Last, 1024, EFI_INVALID_PARAMETER},
      {"nothing", 0, 0, 0, EFI_SUCCESS},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    EXPECT_EQ(B->ReadBlocks(B, K.MediaId, K.Lba, K.Size, Buf.data()), K.Status);
    EXPECT_EQ(Buf, std::vector<uint8_t>(4096, 0xCC)) << "nothing written";
  }
  Fw.FailNth(Service::ReadBlocks, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(B->ReadBlocks(B, 0, 0, 512, Buf.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(B->ReadBlocks(B, 0, 0, 512, Buf.data()), EFI_SUCCESS);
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
  EXPECT_EQ(Size, 38u);  // as for a volume without a label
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
