// What a power cut leaves on disk, and the volume change count.
#include <gtest/gtest.h>

#include <functional>

#include "hostfw/FileCalls.h"

using namespace hostfw;
using namespace hostfw::calls;

namespace {

// Cuts the simulated power at chosen moments and compares what the volume then holds with what was
// written through file handles. Creating, renaming and deleting take effect on the disk at once,
// while file data and a new size wait for Flush or Close. The volume change count numbers these
// steps, and PowerCutAtChange uses the same numbering to place a cut. Handles opened before a cut
// must not be used once power is back, so results are read through View() or a newly opened root.
class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vol = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
    View().WriteFile("W4.TXT", "ABCDEFGHIJKLMNOPQRST");
    // No TearDown closes this handle, because closing it after a power cut aborts the process.
    Root = OpenRoot(Vol);
  }
  VolumeView View() { return Fw.View(Vol); }
  // A failed open is reported but does not end the test, and the result is then null.
  EFI_FILE_PROTOCOL *Must(const std::u16string &Name, UINT64 Mode, UINT64 Attr = 0) {
    EFI_FILE_PROTOCOL *F = nullptr;
    EXPECT_EQ(Open(Root, Name, Mode, &F, Attr), EFI_SUCCESS);
    return F;
  }

  Firmware Fw;
  EFI_HANDLE Vol = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

// The measured kill tests KV1-KV5.
TEST_F(PowerCutTest, DataReachesTheDiskOnFlushOrClose) {
  const std::string Big(65536, 'k');
  EFI_FILE_PROTOCOL *Kv1 = Must(u"KV1.BIN", CRW);
  // Neither flushed nor closed: after the cut the file exists, since creating it was immediate,
  // but it is empty.
  Write(Kv1, Big);
  EFI_FILE_PROTOCOL *Kv2 = Must(u"KV2.BIN", CRW);
  Write(Kv2, Big);
  // Flush alone is enough; the handle stays open through the cut.
  Kv2->Flush(Kv2);
  EFI_FILE_PROTOCOL *Kv3 = Must(u"KV3.BIN", CRW);
  Write(Kv3, Big);
  Kv3->Close(Kv3);
  EFI_FILE_PROTOCOL *Kv4 = Must(u"W4.TXT", RW);
  // Overwrites the first four bytes without a flush, so the old 20 bytes must come back whole.
  Write(Kv4, "wxyz");
  Must(u"KV5.BIN", CRW);
  Must(u"NEWDIR", CRW, EFI_FILE_DIRECTORY);

  Fw.PowerCut();
  // The cut drops the open handles, Root included.
  EXPECT_EQ(Fw.OpenFileHandles(), 0u);
  EXPECT_EQ(View().ReadFile("KV1.BIN"), Bytes(""));
  EXPECT_EQ(View().ReadFile("KV2.BIN"), Bytes(Big));
  EXPECT_EQ(View().ReadFile("KV3.BIN"), Bytes(Big));
  EXPECT_EQ(View().ReadFile("W4.TXT"), Bytes("ABCDEFGHIJKLMNOPQRST"));
  EXPECT_EQ(View().ReadFile("KV5.BIN"), Bytes(""));
  EXPECT_TRUE(View().IsDir("NEWDIR"));
  EXPECT_DEATH(Kv1->Close(Kv1), "after a power cut");
}

TEST_F(PowerCutTest, ResizeWaitsForTheDataButRenameDoesNot) {
  EFI_FILE_PROTOCOL *F = Must(u"W4.TXT", RW);
  std::vector<uint64_t> Buf(512);
  UINTN Size = 4096;
  F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buf.data());
  auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buf.data());
  // One SetInfo call carries both a new size and a new name, so the cut shows which of the two was
  // already on disk.
  Info->FileSize = 4;
  std::u16string Name = u"MOVED.TXT";
  std::copy(Name.begin(), Name.end() + 1, Info->FileName);
  // The record is 80 fixed bytes plus the name with its null: 80 + 2 * (9 + 1) = 100 here.
  Info->Size = 80 + 2 * (Name.size() + 1);
  ASSERT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Info->Size), Info), EFI_SUCCESS);
  Fw.PowerCut();
  EXPECT_FALSE(View().Exists("W4.TXT"));
  // The new name survived but the size of 4 did not, so all 20 bytes are back.
  EXPECT_EQ(View().ReadFile("MOVED.TXT"), Bytes("ABCDEFGHIJKLMNOPQRST"));
}

TEST_F(PowerCutTest, DeleteIsOnDiskAtOnce) {
  EFI_FILE_PROTOCOL *F = Must(u"W4.TXT", RW);
  // Delete releases the handle as well, so no Close follows.
  F->Delete(F);
  Fw.PowerCut();
  EXPECT_FALSE(View().Exists("W4.TXT"));
}

TEST_F(PowerCutTest, ChangeCount) {
  struct Step {
    const char *What;
    std::function<void()> Do;
    uint64_t Changes;
  };
  EFI_FILE_PROTOCOL *F = nullptr, *R2 = nullptr;
  // The steps share F and R2 and build on each other, so their order matters. A write counts 1
  // when it is made and 1 more when Flush or Close puts it on disk. That is why closing after a
  // flush adds 0, while writing and then closing adds 2.
  Step Steps[] = {
      {"create", [&] { F = Must(u"C.TXT", CRW); }, 1},
      {"open existing", [&] { R2 = Must(u"W4.TXT", R); }, 0},
      {"read", [&] { ReadAll(R2); }, 0},
      {"close without a write", [&] { R2->Close(R2); }, 0},
      {"write", [&] { Write(F, "abc"); }, 1},
      {"flush", [&] { F->Flush(F); }, 1},
      {"close after the flush", [&] { F->Close(F); }, 0},
      {"write, then close", [&] { F = Must(u"C.TXT", RW), Write(F, "d"), F->Close(F); }, 2},
      {"delete", [&] { F = Must(u"C.TXT", RW), F->Delete(F); }, 1},
      {"mkdir", [&] { F = Must(u"D", CRW, EFI_FILE_DIRECTORY), F->Close(F); }, 1},
  };
  for (auto &S : Steps) {
    uint64_t Before = Fw.VolumeChangeCount();
    S.Do();
    EXPECT_EQ(Fw.VolumeChangeCount() - Before, S.Changes) << S.What;
  }
}

TEST_F(PowerCutTest, CutAtAChangeStopsTheDiskButNotTheRun) {
  Fw.PowerCutAtChange(2);  // the create, then the write
  EFI_FILE_PROTOCOL *F = Must(u"NEW.BIN", CRW);
  EXPECT_FALSE(Fw.PoweredOff());
  EXPECT_EQ(Write(F, "data"), EFI_SUCCESS) << "the change itself completes";
  EXPECT_TRUE(Fw.PoweredOff());
  EXPECT_EQ(Write(F, "more"), EFI_DEVICE_ERROR);
  // While the power is off, old handles answer with an error. Only after PowerOn does using them
  // abort, as the last line of this test checks.
  EXPECT_EQ(F->Close(F), EFI_DEVICE_ERROR) << "no abort while the power is off";
  EFI_FILE_PROTOCOL *Again = nullptr;
  EXPECT_EQ(Open(Root, u"NEW.BIN", R, &Again), EFI_DEVICE_ERROR);
  void *P = nullptr;
  // The cut affects the disk alone; pool services go on working.
  EXPECT_EQ(Fw.SystemTable()->BootServices->AllocatePool(EfiBootServicesData, 4, &P), EFI_SUCCESS);
  Fw.SystemTable()->BootServices->FreePool(P);
  Fw.PowerOn();
  // The create was change 1 and is on disk. The data of change 2 was still waiting for a flush
  // when the power went.
  EXPECT_EQ(View().ReadFile("NEW.BIN"), Bytes("")) << "the write never reached the disk";
  EFI_FILE_PROTOCOL *Fresh = OpenRoot(Vol);
  ASSERT_NE(Fresh, nullptr);
  Fresh->Close(Fresh);
  EXPECT_DEATH(Root->Close(Root), "after a power cut");
}

}  // namespace
