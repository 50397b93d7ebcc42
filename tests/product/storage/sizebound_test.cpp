// Sizes read from a volume are bounded before the pool is asked, so firmware
// that grants a 4 GiB request (as U-Boot did) fails as edk2 does.
#include <gtest/gtest.h>

#include "firmware/Owners.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"
#include "tests/support/HugeFile.h"
#include "tests/support/SimFixture.h"

namespace {

using hostfw::Service;

// A container header declaring Declared bytes, then a few stream bytes.
std::vector<uint8_t> Container(uint64_t Declared) {
  std::vector<uint8_t> C = {0x5D, 0x00, 0x00, 0x01, 0x00};
  for (int I = 0; I < 8; ++I) C.push_back(uint8_t(Declared >> (8 * I)));
  C.insert(C.end(), {0x00, 0x41, 0x42, 0x43});
  return C;
}

class SizeBound : public SimTest {
 protected:
  // The outcome of reading the container from a file, with its transcript.
  struct Outcome {
    EFI_STATUS Status;
    std::string Console;
    std::vector<std::string> Debug;
    bool operator==(const Outcome &) const = default;
  };
  Outcome ReadContainer(uint64_t Declared) {
    Fw.ClearCaptures();
    Fw.View(ImagePart).WriteFile("image.lz", Container(Declared));
    FileOwner File;
    EXPECT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"image.lz"), EFI_SUCCESS);
    VOID *Buffer = nullptr;
    UINT64 Size = 7;
    Outcome O{ReadAndDecompressFileToBuffer(File.Get(), &Buffer, &Size), "", {}};
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(Size, 7u);
    File.Close();
    O.Console = Console();
    for (const auto &M : Fw.DebugMessages()) O.Debug.push_back(M.Text);
    ExpectNothingHeld();
    return O;
  }
};

TEST_F(SizeBound, ContainersDeclaringMoreThanTheBoundFailAsOnEdk2WhateverThePoolGrants) {
  Image = Fw.CreateImage(ImagePart);
  Fw.InstallDebugMask(Image, DEBUG_ERROR);
  ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
  const Outcome Refused{EFI_OUT_OF_RESOURCES, "", {"FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: Out of Resources\n"}};
  for (uint64_t Declared : {UINT64(0xFFFFFFFF), UINT64(0xFFFFF000), MAX_DATA_BUFFER_BYTES + 1, ~UINT64(0)}) {
    SCOPED_TRACE(Declared);
    for (bool Grants : {false, true}) {
      Fw.SetPoolGrantsOversized(Grants);
      EXPECT_EQ(ReadContainer(Declared), Refused);
    }
  }
  EXPECT_EQ(Fw.OversizedGrants(), 0u);
  // At the bound the pool is asked; the simulator's 480 MiB refuse it the same way.
  EXPECT_EQ(ReadContainer(MAX_DATA_BUFFER_BYTES), Refused);
}

TEST_F(SizeBound, DecompressBufferAsksThePoolForNoOutputBeyondTheBound) {
  Init();
  Fw.SetPoolGrantsOversized(true);
  std::vector<uint8_t> C = Container(0xFFFFFFFF);
  const uint64_t Allocations = Fw.CallCount(Service::AllocatePool);
  VOID *Out = nullptr;
  UINT32 OutSize = 5;
  EXPECT_EQ(DecompressBuffer(C.data(), UINT32(C.size()), &Out, &OutSize), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Fw.CallCount(Service::AllocatePool), Allocations + 1);  // the scratch area only
  EXPECT_EQ(Out, nullptr);
  EXPECT_EQ(OutSize, 5u);
  EXPECT_EQ(Fw.OversizedGrants(), 0u);
  ExpectNothingHeld();
}

TEST_F(SizeBound, FilesAtOrBeyondTheBoundAreRefusedBeforeAllocating) {
  Init();
  Fw.SetPoolGrantsOversized(true);
  for (UINT64 Size : {MAX_DATA_BUFFER_BYTES, UINT64(0xFFFFFFFE), UINT64(0xFFFFF000)}) {
    SCOPED_TRACE(Size);
    for (bool Compressed : {false, true}) {
      HugeFile File(Size);
      const uint64_t Allocations = Fw.CallCount(Service::AllocatePool);
      VOID *Buffer = nullptr;
      EFI_STATUS Status = Compressed ? ReadAndDecompressFileToBuffer(&File.Protocol, &Buffer, nullptr)
                                     : ReadFileToBuffer(&File.Protocol, &Buffer, nullptr);
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Fw.CallCount(Service::AllocatePool), Allocations + 1);  // the info buffer only
      EXPECT_EQ(Buffer, nullptr);
    }
  }
  EXPECT_EQ(Fw.OversizedGrants(), 0u);
  ExpectNothingHeld();
}

}  // namespace
