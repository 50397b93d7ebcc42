// Fault injection, call counts and the call log.
#include <gtest/gtest.h>

#include <functional>

#include "hostfw/FileCalls.h"

using namespace hostfw;
using namespace hostfw::calls;

namespace {

// Makes chosen service calls fail or move fewer bytes, then checks what the caller gets and what
// stays unchanged on the volume. A fault can be tied to the nth call of one service, to the kth
// call of any service, or to a path, and the counting starts when the fault is set. Failed calls
// still appear in the call counts, which the last tests compare together with the call log.
// TearDown closes Root, so no test may release that handle itself.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vol = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
    Fw.View(Vol).WriteFile("zelmark/A.BIN", "0123456789");
    Fw.View(Vol).WriteFile("B.BIN", "abcdefghij");
    Root = OpenRoot(Vol);
  }
  void TearDown() override { Root->Close(Root); }

  Firmware Fw;
  EFI_BOOT_SERVICES *Bs = Fw.SystemTable()->BootServices;
  EFI_HANDLE Vol = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(FaultTest, FailNthCountsFromNow) {
  void *P[3] = {};
  Bs->AllocatePool(EfiBootServicesData, 8, &P[0]);
  // The allocation above came before this line and is not counted, so the next call succeeds and
  // the one after it fails.
  Fw.FailNth(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &P[1]), EFI_SUCCESS);
  // Starting from a non-null value proves that the failed call wrote the null.
  P[2] = reinterpret_cast<void *>(0x1234);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &P[2]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(P[2], nullptr) << "as the firmware does on a failed allocation";
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &P[2]), EFI_SUCCESS) << "spent";
  EXPECT_EQ(Fw.LivePoolBlocks(), 3u);
  // Four calls made three blocks; the failed one is the difference.
  EXPECT_EQ(Fw.CallCount(Service::AllocatePool), 4u) << "a failed call is counted";
  for (void *Block : P) Bs->FreePool(Block);
}

TEST_F(FaultTest, AFailedCallDoesNothingElse) {
  struct Case {
    Service Which;
    std::function<EFI_STATUS()> Call;
  };
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(Root, u"B.BIN", RW, &F), EFI_SUCCESS);
  // A made-up address shows that a failed Open does not write its output, unlike a failed
  // AllocatePool.
  EFI_FILE_PROTOCOL *Untouched = reinterpret_cast<EFI_FILE_PROTOCOL *>(0xDEADBEEF), *New = Untouched;
  char Buf[16] = {};
  UINTN N = 4;
  Case Cases[] = {
      {Service::Open, [&] { return Open(Root, u"NEW.TXT", CRW, &New); }},
      {Service::Write, [&] { return Write(F, "XXXX"); }},
      {Service::Read, [&] { return F->Read(F, &N, Buf); }},
      {Service::SetPosition, [&] { return F->SetPosition(F, 5); }},
      {Service::Flush, [&] { return F->Flush(F); }},
  };
  for (auto &C : Cases) {
    // Each fault is set just before its call and spent by it, so it cannot spill into the next
    // case.
    Fw.FailNth(C.Which, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(C.Call(), EFI_DEVICE_ERROR) << ServiceName(C.Which);
  }
  EXPECT_EQ(New, Untouched);
  EXPECT_FALSE(Fw.View(Vol).Exists("NEW.TXT"));
  EXPECT_EQ(N, 4u);
  UINT64 Pos = 9;
  F->GetPosition(F, &Pos);
  // The position is still 0, so the failed Write, Read and SetPosition did not move it.
  EXPECT_EQ(Pos, 0u);
  EXPECT_EQ(ReadAll(F), "abcdefghij");
  // The files that SetUp wrote through the view do not count as changes, so the total is still
  // zero.
  EXPECT_EQ(Fw.VolumeChangeCount(), 0u);
  F->Close(F);
}

TEST_F(FaultTest, FailedCloseAndDeleteStillFreeTheHandle) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(Root, u"B.BIN", RW, &F), EFI_SUCCESS);
  Fw.FailNth(Service::Delete, 1, EFI_DEVICE_ERROR);
  // The handle is gone although the delete failed. Closing F here would be a use after release, so
  // the file is opened again below.
  EXPECT_EQ(F->Delete(F), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Fw.View(Vol).Exists("B.BIN")) << "nothing deleted";
  EXPECT_EQ(Fw.OpenFileHandles(), 1u) << "only the root is left";
  ASSERT_EQ(Open(Root, u"B.BIN", RW, &F), EFI_SUCCESS);
  Fw.FailNth(Service::Close, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(F->Close(F), EFI_DEVICE_ERROR);
  EXPECT_EQ(Fw.OpenFileHandles(), 1u);
}

TEST_F(FaultTest, FailCallHitsTheKthCallOfAnyService) {
  // Counted from here over all services: AllocatePool is 1, CalculateCrc32 is 2 and Open is 3. The
  // calls made in SetUp do not matter.
  Fw.FailCall(3, EFI_NO_MEDIA);
  void *P = nullptr;
  UINT32 Crc = 0;
  char Data[] = "x";
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &P), EFI_SUCCESS);
  EXPECT_EQ(Bs->CalculateCrc32(Data, 1, &Crc), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *F = nullptr;
  EXPECT_EQ(Open(Root, u"B.BIN", R, &F), EFI_NO_MEDIA);
  EXPECT_EQ(Bs->FreePool(P), EFI_SUCCESS);
}

TEST_F(FaultTest, FailOnPathCoversOpenAndTheHandlesOpenedSo) {
  // Paths match whatever their case, slash direction or leading slash: this one covers the file
  // that the log calls zelmark\A.BIN.
  Fw.FailOnPath(Service::Read, u"ZELMARK/a.bin", EFI_DEVICE_ERROR);
  Fw.FailOnPath(Service::Open, u"/B.BIN", EFI_ACCESS_DENIED);
  EFI_FILE_PROTOCOL *Dir = nullptr, *F = nullptr;
  ASSERT_EQ(Open(Root, u"zelmark", R, &Dir), EFI_SUCCESS);
  // The file is opened relative to Dir, yet the Read fault finds it by its full path.
  ASSERT_EQ(Open(Dir, u"A.BIN", R, &F), EFI_SUCCESS) << "only Read was made to fail here";
  char Buf[4];
  UINTN N = 4;
  EXPECT_EQ(F->Read(F, &N, Buf), EFI_DEVICE_ERROR);
  EXPECT_EQ(F->Read(F, &N, Buf), EFI_DEVICE_ERROR) << "every call";
  F->Close(F);
  EFI_FILE_PROTOCOL *Other = nullptr;
  // From zelmark, "..\\B.BIN" leads to B.BIN in the root, which is the path the Open fault names.
  EXPECT_EQ(Open(Dir, u"..\\B.BIN", R, &Other), EFI_ACCESS_DENIED) << "the path as it resolves";
  // Path faults are not used up by a call, so they last until they are cleared.
  Fw.ClearFaults();
  ASSERT_EQ(Open(Dir, u"..\\B.BIN", R, &Other), EFI_SUCCESS);
  Other->Close(Other);
  Dir->Close(Dir);
}

TEST_F(FaultTest, ShortCountMovesFewerBytes) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(Root, u"B.BIN", RW, &F), EFI_SUCCESS);
  // The first Read from now moves 3 bytes and still reports success; only N tells the caller.
  Fw.ShortCount(Service::Read, 1, 3);
  char Buf[16];
  UINTN N = 10;
  EXPECT_EQ(F->Read(F, &N, Buf), EFI_SUCCESS);
  EXPECT_EQ(N, 3u);
  Fw.ShortCount(Service::Write, 1, 2);
  N = 4;
  char Data[] = "WXYZ";
  EXPECT_EQ(F->Write(F, &N, Data), EFI_SUCCESS);
  EXPECT_EQ(N, 2u);
  F->Close(F);
  // The short read left the position at 3, and the short write put "WX" at 3 and 4. The rest is as
  // it was.
  EXPECT_EQ(Fw.View(Vol).ReadFile("B.BIN"), Bytes("abcWXfghij"));
  EXPECT_DEATH(Fw.ShortCount(Service::Open, 1, 1), "Read and Write only");
}

TEST_F(FaultTest, CallLogNamesServicesAndPaths) {
  EFI_FILE_PROTOCOL *Dir = nullptr, *F = nullptr;
  // SetUp has already made calls, so both the log and the total are compared from this point on.
  size_t Start = Fw.Calls().size();
  uint64_t Total = Fw.CallCount();
  Open(Root, u"zelmark", R, &Dir);
  Open(Dir, u"A.BIN", R, &F);
  ReadAll(F);
  F->Close(F);
  Dir->Close(Dir);
  std::vector<std::pair<Service, std::u16string>> Got;
  // The logged path starts at the root of the volume, even for a file opened through a directory
  // handle.
  for (size_t I = Start; I < Fw.Calls().size(); ++I) Got.push_back({Fw.Calls()[I].Which, Fw.Calls()[I].Path});
  using P = std::pair<Service, std::u16string>;
  EXPECT_EQ(Got, (std::vector<P>{P{Service::Open, u"zelmark"}, P{Service::Open, u"zelmark\\A.BIN"},
                                 P{Service::Read, u"zelmark\\A.BIN"}, P{Service::Read, u"zelmark\\A.BIN"},
                                 P{Service::Close, u"zelmark\\A.BIN"}, P{Service::Close, u"zelmark"}}));
  // Two opens, two reads and two closes. ReadAll needs the second read to learn that the end is
  // reached.
  EXPECT_EQ(Fw.CallCount(), Total + 6);
  EXPECT_EQ(Fw.CallCount(Service::Read), 2u);
}

TEST_F(FaultTest, VoidServicesCannotFail) {
  // CopyMem returns nothing, so there is no status through which a fault could show, and the copy
  // is still made.
  Fw.FailNth(Service::CopyMem, 1, EFI_DEVICE_ERROR);
  char A[4] = "abc", B[4] = "xyz";
  Bs->CopyMem(A, B, 3);
  EXPECT_STREQ(A, "xyz");
}

}  // namespace
