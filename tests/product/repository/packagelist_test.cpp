// Reading the current package list: the number file, the list path and the
// line rules.
#include "repository/PackageList.h"

#include <string>
#include <vector>

#include "tests/support/PakFixture.h"
#include "tests/support/SimFixture.h"

namespace {

using hostfw::Service;

class PackageList : public SimTest {
 protected:
  hostfw::VolumeView Repo() { return Fw.View(ImagePart); }

  // Reads the list, checks the allocations it handed out (the array and one
  // block of exactly length + 1 per line), and releases them.
  std::vector<std::string> ReadAndRelease() {
    UINTN Count = 0xDEAD;
    CHAR8 **Lines = nullptr;
    EFI_STATUS Status = ReadPackageList(ImagePart, &Count, &Lines);
    EXPECT_EQ(Status, EFI_SUCCESS);
    if (EFI_ERROR(Status)) return {"<failed>"};
    std::vector<std::string> Result;
    size_t StringBytes = 0;
    for (UINTN I = 0; I < Count; I++) {
      Result.push_back(Lines[I]);
      StringBytes += Result.back().size() + 1;
    }
    size_t Slots = Count == 0 ? 1 : Count;
    EXPECT_EQ(Fw.OpenFileHandles(), 0u);
    EXPECT_EQ(Fw.LivePoolBlocks(), Count + 1);
    EXPECT_EQ(Fw.LivePoolBytes(), StringBytes + Slots * sizeof(CHAR8 *));
    FreePackageList(Count, Lines);
    ExpectNothingHeld();
    return Result;
  }

  // A failing read must leave the outputs as they were and hold nothing.
  void ExpectFailure(EFI_STATUS Expected) {
    UINTN Count = 0xDEAD;
    CHAR8 **Lines = (CHAR8 **)0x1234;
    EXPECT_EQ(ReadPackageList(ImagePart, &Count, &Lines), Expected);
    EXPECT_EQ(Count, 0xDEADu);
    EXPECT_EQ(Lines, (CHAR8 **)0x1234);
    ExpectNothingHeld();
  }
};

TEST_F(PackageList, LineRules) {
  const std::string CR = "\r", LF = "\n", NUL(1, '\0');
  struct Case {
    std::string Content;
    std::vector<std::string> Lines;
  };
  const Case Cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a" + LF, {"a"}},
      {"a" + LF + "b" + LF, {"a", "b"}},
      {"a" + CR + LF + "b", {"a", "b"}},
      {"a" + LF + LF + "b", {"a", "", "b"}},
      {"a" + CR + "b", {"a", "b"}},
      {LF, {""}},
      {CR + LF, {""}},
      {"a" + CR, {"a" + CR}},
      {"a" + CR + CR + LF + "b", {"a", "", "b"}},
      {"a" + LF + CR, {"a", CR}},
      {"ab" + CR + LF + "cd" + CR + LF, {"ab", "cd"}},
      {"a" + NUL + "b" + LF + "c", {"a", "c"}},
      // Beyond the table: blanks and tabs are kept, a NUL in the last line
      // cuts it, a lone CR and CR LF mix, and a line of NULs is empty.
      {" a\t" + LF + "#b ", {" a\t", "#b "}},
      {"a" + LF + "b" + NUL + "c", {"a", "b"}},
      {CR + CR, {"", CR}},
      {LF + LF, {"", ""}},
      {NUL + NUL + LF + "x", {"", "x"}},
      {"apps\\extra" + CR + "p2", {"apps\\extra", "p2"}},
  };
  Init();
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.Content));
    pakfixture::WriteList(Repo(), 7, C.Content);
    EXPECT_EQ(ReadAndRelease(), C.Lines);
  }
}

TEST_F(PackageList, EmptyFileGivesAOneSlotArray) {
  pakfixture::WriteList(Repo(), 7, "");
  Init();
  UINTN Count = 0xDEAD;
  CHAR8 **Lines = nullptr;
  ASSERT_EQ(ReadPackageList(ImagePart, &Count, &Lines), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  ASSERT_NE(Lines, nullptr);
  EXPECT_EQ(Lines[0], nullptr);
  EXPECT_EQ(Fw.LivePoolBlocks(), 1u);
  EXPECT_EQ(Fw.LivePoolBytes(), sizeof(CHAR8 *));
  FreePackageList(Count, Lines);
  ExpectNothingHeld();
}

TEST_F(PackageList, NumberFileSelectsTheList) {
  // 2A 00 .. 00 selects list 42; bytes after the eighth do not count.
  Repo().WriteFile("Repository\\current", std::vector<uint8_t>{0x2A, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
  Repo().WriteFile("Repository\\42\\packages", std::string("forty-two\n"));
  Repo().WriteFile("Repository\\7\\packages", std::string("seven\n"));
  Init();
  EXPECT_EQ(ReadAndRelease(), std::vector<std::string>{"forty-two"});

  // All eight bytes count, little-endian.
  pakfixture::WriteList(Repo(), 0x0102030405060708ull, "big\n");
  EXPECT_EQ(ReadAndRelease(), std::vector<std::string>{"big"});
}

TEST_F(PackageList, ListNumberWithBit63IsItsUnsignedDecimal) {
  pakfixture::WriteList(Repo(), 0xFFFFFFFFFFFFFFFFull, "top\n");
  Init();
  ASSERT_TRUE(Repo().Exists("Repository/18446744073709551615/packages"));
  EXPECT_EQ(ReadAndRelease(), std::vector<std::string>{"top"});
}

TEST_F(PackageList, ShortNumberFileIsCorrupt) {
  pakfixture::WriteList(Repo(), 0, "p1\n");  // list 0 exists: unread bytes must not select it
  Init();
  for (size_t Size = 0; Size < 8; Size++) {
    SCOPED_TRACE(Size);
    Repo().WriteFile("Repository\\current", std::vector<uint8_t>(Size, 0));
    ExpectFailure(EFI_VOLUME_CORRUPTED);
  }
  // Eight bytes in the file, fewer delivered by the Read.
  Repo().WriteFile("Repository\\current", std::vector<uint8_t>(8, 0));
  Fw.ShortCount(Service::Read, 1, 7);
  ExpectFailure(EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(ReadAndRelease(), std::vector<std::string>{"p1"});
}

TEST_F(PackageList, MissingFilesGiveTheOpenStatus) {
  Init();
  ExpectFailure(EFI_NOT_FOUND);  // no Repository at all
  Repo().WriteFile("Repository\\current", std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0});
  ExpectFailure(EFI_NOT_FOUND);  // no list directory
  Repo().MakeDir("Repository\\3");
  ExpectFailure(EFI_NOT_FOUND);  // no "packages"
}

TEST_F(PackageList, FailingCallsPassTheirStatusOn) {
  pakfixture::WriteList(Repo(), 5, "a\nb\n");
  Init();
  Fw.FailOnPath(Service::Read, u"Repository\\current", EFI_DEVICE_ERROR);
  ExpectFailure(EFI_DEVICE_ERROR);
  Fw.ClearFaults();
  Fw.FailOnPath(Service::Open, u"Repository\\5\\packages", EFI_ACCESS_DENIED);
  ExpectFailure(EFI_ACCESS_DENIED);
  Fw.ClearFaults();
  Fw.FailOnPath(Service::Read, u"Repository\\5\\packages", EFI_NO_MEDIA);
  ExpectFailure(EFI_NO_MEDIA);
  Fw.ClearFaults();
  Fw.FailOnPath(Service::GetInfo, u"Repository\\5\\packages", EFI_UNSUPPORTED);
  ExpectFailure(EFI_UNSUPPORTED);
  Fw.ClearFaults();
  EXPECT_EQ(ReadAndRelease(), (std::vector<std::string>{"a", "b"}));
}

// Every allocation and every file call in turn fails once: the read fails
// with that status (allocations as EFI_OUT_OF_RESOURCES), leaves its outputs,
// and holds nothing.
TEST_F(PackageList, EveryFailurePointCleansUp) {
  pakfixture::WriteList(Repo(), 5, "one\ntwo\nthree");
  Init();
  const Service Services[] = {Service::AllocatePool, Service::HandleProtocol, Service::OpenVolume, Service::Open,
                              Service::Read,         Service::GetInfo};
  for (Service S : Services) {
    for (uint64_t N = 1;; N++) {
      SCOPED_TRACE(std::string(hostfw::ServiceName(S)) + " #" + std::to_string(N));
      Fw.ClearFaults();
      Fw.FailNth(S, N, EFI_NO_MEDIA);
      UINTN Count = 0xDEAD;
      CHAR8 **Lines = (CHAR8 **)0x1234;
      EFI_STATUS Status = ReadPackageList(ImagePart, &Count, &Lines);
      if (Status == EFI_SUCCESS) {
        ASSERT_GT(N, 1u);  // each service is used at least once
        EXPECT_EQ(Count, 3u);
        FreePackageList(Count, Lines);
        ExpectNothingHeld();
        break;
      }
      EXPECT_EQ(Status, S == Service::AllocatePool ? EFI_OUT_OF_RESOURCES : EFI_NO_MEDIA);
      EXPECT_EQ(Count, 0xDEADu);
      EXPECT_EQ(Lines, (CHAR8 **)0x1234);
      ExpectNothingHeld();
      ASSERT_LT(N, 100u);
    }
  }
  Fw.ClearFaults();
}

}  // namespace
