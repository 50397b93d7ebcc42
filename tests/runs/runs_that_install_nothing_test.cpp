// Whole runs that install nothing: every pak judged, one checking line and one
// verdict each, and the run ends complete without touching the OS partition.
#include <string>

#include "tests/support/RunFixture.h"

namespace {

using pakfixture::HeaderFields;
using runfixture::VersionRecord;

// Each test lays out a repository and an OS partition, calls Run once and compares the whole
// console text, so an extra, missing or misplaced line fails it. The expected text joins Head, one
// Checking line and verdict per judged pak, and kComplete. Volume contents are checked after the
// run, and ExpectNothingHeld comes last.
class DecisionRun : public runfixture::RunTest {};

TEST_F(DecisionRun, EveryPakUpToDateEndsCompleteAndWritesNothing) {
  const HeaderFields A = Fields("a", 0x20260101, "1.0"), B = Fields("b", 0x20260202, "2.1"), Off = Fields("off", 7, "9");
  AddPak("paks\\a", A, {{"a.bin", {1, 2, 3}}});
  // With no flags file the pak must get the same verdict as an auto one.
  AddPak("paks\\b", B, {{"b.bin", {4}}}, INSTALL_MODE_AUTO, /*NoFlags=*/true);
  AddPak("paks\\off", Off, {{"off.bin", {5}}}, INSTALL_MODE_DISABLE);
  List("paks\\a\npaks\\b\npaks\\off\n");
  InstalledBefore(A);
  InstalledBefore(B);
  Os().WriteFile("zelmark\\off.ver", VersionRecord(6, "8"));  // outdated, but disabled
  const auto OsBefore = Os().Snapshot();
  const auto RepoBefore = Repo().Snapshot();

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), Head() + Checking(A) + "Datecodes/revisions match, no install needed\r\n" + Checking(B) +
                           "Datecodes/revisions match, no install needed\r\n" + Checking(Off) +
                           "Install mode set to disable, will not install\r\n" + kComplete);
  EXPECT_EQ(Os().Snapshot(), OsBefore);
  EXPECT_EQ(Repo().Snapshot(), RepoBefore);
  ExpectNothingHeld();
}

TEST_F(DecisionRun, OnlyValidPaksAreJudged) {
  const HeaderFields A = Fields("a");
  HeaderFields Other = Fields("other");
  Other.PakTypeGuid.Data1 ^= 1;  // another type: skipped when the repository is read
  AddPak("a", A);
  AddPak("other", Other);
  Repo().WriteFile("Repository\\broken\\pak.hdr", std::string("not a header"));
  // The unusable entries stand before and after a, so the console shows that a bad entry is
  // skipped and does not end the reading of the list.
  List("broken\nother\na\nmissing\n");
  InstalledBefore(A);

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), Head() + Checking(A) + "Datecodes/revisions match, no install needed\r\n" + kComplete);
  EXPECT_FALSE(Os().Exists("zelmark\\other.ver"));
  ExpectNothingHeld();
}

TEST_F(DecisionRun, AListWithoutValidPaksIsNothingToInstall) {
  List("missing\n");
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), Head() + kComplete);
  // Not even the empty product directory may be made when no pak is installed.
  EXPECT_FALSE(Os().Exists("zelmark"));
  ExpectNothingHeld();
}

}  // namespace
