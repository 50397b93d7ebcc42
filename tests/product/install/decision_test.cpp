// The install decision: the verdict per pak over install mode and version
// file, and the selection of the paks to install.
#include "install/InstallDecision.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "repository/Pak.h"
#include "tests/support/RunFixture.h"

namespace {

using hostfw::Service;
using pakfixture::HeaderFields;
using runfixture::Blob;
using runfixture::FromString;
using runfixture::VersionRecord;

// The value is wider than 32 bits: the upper half is 1, the lower 0x20260315. The neighbours used
// below, kDatecode + 1 and kDatecode - 1, differ from it only in the lowest byte.
constexpr uint64_t kDatecode = 0x0000000120260315ull;
// An array and not a pointer, so sizeof counts the NUL: 8 bytes for 7 characters. The record
// offsets in VerdictTable rely on that.
constexpr char kRevision[] = "v1.0-RC";

// Ties the line a verdict prints to the status it returns: Install true stands for EFI_SUCCESS
// from CheckInstallNeeded, false for EFI_NOT_STARTED.
struct Verdict {
  const char *Line;
  bool Install;
};
// The lines are compared with the console character by character, so punctuation and the closing
// CR LF are part of what is tested.
const Verdict kNoVer{"No .ver file found, reinstalling\r\n", true};
const Verdict kCantRead{"Can't read .ver file reinstalling\r\n", true};
const Verdict kDisabled{"Install mode set to disable, will not install\r\n", false};
const Verdict kDatecodeDiffers{"Datecode mismatch, will install\r\n", true};
const Verdict kRevisionDiffers{"Revision mismatch, will install\r\n", true};
// Printed only when date code and revision both match. On a mismatch a forced pak installs as
// well, but the mismatch line is the one printed.
const Verdict kForced{"Install mode set to force, will install\r\n", true};
const Verdict kUpToDate{"Datecodes/revisions match, no install needed\r\n", false};

class DecisionTest : public runfixture::RunTest {
 protected:
  // Paks built here differ in name alone; date code and revision are the same for all of them, so
  // a version record of kDatecode and kRevision matches any of them.
  static HeaderFields Pak(const std::string &Name = "pak") { return Fields(Name, kDatecode, kRevision); }

  // The pak opened as the repository loading opens it.
  PAK_ENTRY *Open(const std::string &Line) {
    // Starts as null so that an open that fails without setting it hands the caller a null entry
    // to check.
    PAK_ENTRY *Entry = nullptr;
    EXPECT_EQ(OpenPak(ImagePart, Line.c_str(), &PAK_TYPE_GUID, &Entry), EFI_SUCCESS);
    return Entry;
  }
  // Call it before ExpectNothingHeld: an entry keeps two directories open until it is freed.
  static void Release(PAK_ENTRY *Entry) { FreePak(Entry); }
  // Puts the pak in one install mode. The old flags file is removed first, so passing no blob
  // leaves the pak without one. The path is built from the group and pak names of the header, not
  // from the directory the pak was added under.
  void SetMode(const HeaderFields &F, std::optional<Blob> File) {
    const std::string Path = "Repository\\" + F.PakGroupName + "\\" + F.PakName + "\\installflags";
    Repo().Remove(Path);
    if (File) Repo().WriteFile(Path, *File);
  }
};

// Every verdict over install mode x version-file state x date code and
// revision. The header carries kDatecode and kRevision.
TEST_F(DecisionTest, VerdictTable) {
  // One way the install mode can be stored. Several rows share a column because they must lead to
  // the same verdict.
  struct Mode {
    const char *Name;
    std::optional<Blob> Flags;  // none: no flags file
    int Column;                  // 0 as AUTO, 1 DISABLE, 2 FORCE
    const char *Lines;           // what reading the mode prints
  };
  // The mode counts only as a whole 32-bit value. 0x102 has 2 in its low byte and still acts as
  // AUTO, and the bytes 2, 0, 0 are one short of a value, so they print a line of their own and
  // then act as AUTO too.
  const Mode Modes[] = {
      {"no flags file", std::nullopt, 0, ""},
      {"auto", pakfixture::U32(INSTALL_MODE_AUTO), 0, ""},
      {"disable", pakfixture::U32(INSTALL_MODE_DISABLE), 1, ""},
      {"force", pakfixture::U32(INSTALL_MODE_FORCE), 2, ""},
      {"value 3", pakfixture::U32(3), 0, ""},
      {"value 0x102", pakfixture::U32(0x102), 0, ""},
      {"force in a 3-byte file", Blob{2, 0, 0}, 0, "Unable to read flags file\r\n"},
  };

  // Size is passed only by rows that want another file length: 0 for the shortest whole record,
  // 300 for one that runs on past byte 264.
  auto Record = [](uint64_t D, const std::string &R, size_t Size = sizeof(IMG_VER_RECORD)) { return VersionRecord(D, R, Size); };
  Blob AfterNul = Record(kDatecode, kRevision);
  // The date code takes bytes 0 to 7 and the revision with its NUL bytes 8 to 15, so the Z bytes
  // fill 16 to 35. The record must still match, which holds only if the revision compare stops at
  // the NUL.
  std::memset(AfterNul.data() + 8 + sizeof(kRevision), 'Z', 20);
  Blob Longer = Record(kDatecode, kRevision, 300);
  // Bytes 264 to 299 are filled with 0xEE, and the verdict must not depend on them.
  std::fill(Longer.begin() + 264, Longer.end(), 0xEE);
  const Blob Whole = Record(kDatecode, kRevision);
  // One byte short of a date code, so there is nothing to compare and the file counts as
  // unreadable.
  Blob Datecode7(Whole.begin(), Whole.begin() + 7);
  Blob Datecode8(Datecode7);
  // The record stores the date code with its lowest byte first, so the byte still wanted is the
  // top one. The result is a full date code with no revision behind it.
  Datecode8.push_back(uint8_t(kDatecode >> 56));
  Blob NoNul = Datecode8;
  // strlen leaves the NUL out, giving a file of 8 + 7 = 15 bytes. Date code and characters all
  // match, yet the verdict is unreadable, because the file ends before the revision does.
  NoNul.insert(NoNul.end(), kRevision, kRevision + std::strlen(kRevision));
  // Unlike NoNul this is judged a revision mismatch and not an unreadable file.
  Blob LongRevision = Record(kDatecode, std::string(300, 'r'));  // its NUL lies past byte 264
  Blob OtherByte = Record(kDatecode, kRevision);
  // The date code becomes 0x8000000120260315. A compare that ignored the top byte would call this
  // pak up to date.
  OtherByte[7] ^= 0x80;  // the most significant date-code byte

  // One condition of the version file, with the verdict it must give in each mode column.
  struct State {
    const char *Name;
    std::optional<Blob> File;  // none: no version file
    // Armed after the pak has been opened, so it can only strike the decision itself.
    std::function<void(hostfw::Firmware &)> Fault;
    Verdict ByColumn[3];
  };
  // The rows show the order of precedence. A missing or unreadable version file installs whatever
  // the mode, even DISABLE. With a readable one DISABLE wins over any difference. A date code
  // difference is reported before a revision difference, and FORCE changes the outcome only where
  // both match.
  const State States[] = {
      {"missing", std::nullopt, nullptr, {kNoVer, kNoVer, kNoVer}},
      {"open fails", Record(kDatecode, kRevision),
       [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Open, u"zelmark\\pak.ver", EFI_ACCESS_DENIED); },
       {kNoVer, kNoVer, kNoVer}},
      {"read fails", Record(kDatecode, kRevision),
       [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Read, u"zelmark\\pak.ver", EFI_DEVICE_ERROR); },
       {kCantRead, kCantRead, kCantRead}},
      {"empty", Blob{}, nullptr, {kCantRead, kCantRead, kCantRead}},
      {"7 bytes", Datecode7, nullptr, {kCantRead, kCantRead, kCantRead}},
      {"date code only", Datecode8, nullptr, {kCantRead, kCantRead, kCantRead}},
      {"revision without NUL", NoNul, nullptr, {kCantRead, kCantRead, kCantRead}},
      {"match", Record(kDatecode, kRevision), nullptr, {kUpToDate, kDisabled, kForced}},
      {"match, shortest whole record", Record(kDatecode, kRevision, 0), nullptr, {kUpToDate, kDisabled, kForced}},
      {"match, bytes after the NUL differ", AfterNul, nullptr, {kUpToDate, kDisabled, kForced}},
      {"match, longer than 264 bytes", Longer, nullptr, {kUpToDate, kDisabled, kForced}},
      {"date code differs", Record(kDatecode + 1, kRevision), nullptr, {kDatecodeDiffers, kDisabled, kDatecodeDiffers}},
      {"date code differs in its last byte", OtherByte, nullptr, {kDatecodeDiffers, kDisabled, kDatecodeDiffers}},
      {"both differ", Record(kDatecode + 1, "v0.9"), nullptr, {kDatecodeDiffers, kDisabled, kDatecodeDiffers}},
      {"revision with a character added", Record(kDatecode, std::string(kRevision) + "1"), nullptr,
       {kRevisionDiffers, kDisabled, kRevisionDiffers}},
      {"revision shorter", Record(kDatecode, "v1.0"), nullptr, {kRevisionDiffers, kDisabled, kRevisionDiffers}},
      {"revision differs in case", Record(kDatecode, "v1.0-rc"), nullptr, {kRevisionDiffers, kDisabled, kRevisionDiffers}},
      {"revision empty", Record(kDatecode, ""), nullptr, {kRevisionDiffers, kDisabled, kRevisionDiffers}},
      {"revision ends past the record", LongRevision, nullptr, {kRevisionDiffers, kDisabled, kRevisionDiffers}},
  };

  const HeaderFields F = Pak();
  // The directory is called "one" but the header says "pak", so the version file pak.ver can only
  // be found through the header.
  AddPak("paks\\one", F);
  Init();
  for (const State &S : States) {
    for (const Mode &M : Modes) {
      SCOPED_TRACE(std::string(S.Name) + " / " + M.Name);
      SetMode(F, M.Flags);
      // Takes the product directory away along with the version file, so the "missing" rows run
      // without either.
      Os().Remove("zelmark");
      if (S.File) Os().WriteFile("zelmark\\pak.ver", *S.File);
      PAK_ENTRY *Entry = Open("paks\\one");
      ASSERT_NE(Entry, nullptr);
      const PAK_ENTRY Before = *Entry;
      // The copy of the entry holds only the header's address. The bytes are kept separately so
      // that a change inside the header shows up too.
      const Blob HeaderBefore((uint8_t *)Entry->Header, (uint8_t *)Entry->Header + sizeof(PAK_HEADER));
      const auto OsBefore = Os().Snapshot();
      const auto RepoBefore = Repo().Snapshot();
      if (S.Fault) S.Fault(Fw);
      // Drops what opening the pak printed, so the console holds the decision's output alone.
      Fw.ClearCaptures();

      const Verdict &V = S.ByColumn[M.Column];
      EXPECT_EQ(CheckInstallNeeded(OsPart, Entry), V.Install ? EFI_SUCCESS : EFI_NOT_STARTED);
      // The mode's line comes before the verdict's, even when the verdict ignores the mode: a
      // missing version file with the 3-byte flags file prints "Unable to read flags file" and
      // then "No .ver file found, reinstalling".
      EXPECT_EQ(Console(), Checking(F) + M.Lines + V.Line);

      // The fault must be gone before the next round opens the pak again.
      Fw.ClearFaults();
      EXPECT_EQ(Entry->FlagsDir, Before.FlagsDir);
      EXPECT_EQ(Entry->SourceDir, Before.SourceDir);
      EXPECT_EQ(Entry->Header, Before.Header);
      EXPECT_EQ(Blob((uint8_t *)Entry->Header, (uint8_t *)Entry->Header + sizeof(PAK_HEADER)), HeaderBefore);
      // Deciding is read-only: neither partition may change, whichever verdict is reached.
      EXPECT_EQ(Os().Snapshot(), OsBefore);
      EXPECT_EQ(Repo().Snapshot(), RepoBefore);
      EXPECT_EQ(Fw.OpenFileHandles(), 2u);  // the entry's two directories
      Release(Entry);
      ExpectNothingHeld();
    }
  }
}

TEST_F(DecisionTest, TheVersionFileIsNamedAfterPakNameInTheProductDirectory) {
  HeaderFields F = Pak("Kernel Image");
  AddPak("k", F);
  Os().WriteFile("zelmark\\Kernel Image.ver", VersionRecord(kDatecode, kRevision));
  // Its date code differs on purpose. Were it read in place of the right one, the verdict would
  // turn from up to date into a date code mismatch.
  Os().WriteFile("Kernel Image.ver", VersionRecord(kDatecode + 1, kRevision));  // not in zelmark: not looked at
  Init();
  PAK_ENTRY *Entry = Open("k");
  Fw.ClearCaptures();
  EXPECT_EQ(CheckInstallNeeded(OsPart, Entry), EFI_NOT_STARTED);
  EXPECT_EQ(Console(), Checking(F) + kUpToDate.Line);
  bool OpenedReadOnly = false;
  for (const hostfw::CallRecord &C : Fw.Calls())
    if (C.Which == Service::Open && C.Path == u"zelmark\\Kernel Image.ver") OpenedReadOnly = true;
  EXPECT_TRUE(OpenedReadOnly);
  Release(Entry);
  ExpectNothingHeld();
}

class SelectionTest : public DecisionTest {
 protected:
  // Three paks in list order a, b, c; b is up to date.
  void ThreePaks() {
    for (const char *Name : {"a", "b", "c"}) AddPak(std::string("dir-") + Name, Pak(Name));
    // The list fixes the order in which the paks are loaded, judged and returned.
    List("dir-a\ndir-b\ndir-c\n");
    InstalledBefore(Pak("b"));
  }
  static std::string NameOf(PAK_ENTRY *E) { return E->Header->PakName; }
};

TEST_F(SelectionTest, SelectsInRepositoryOrderAndReleasesTheRest) {
  ThreePaks();
  Init();
  Fw.ClearCaptures();
  // A value the call cannot produce here, so a count left unwritten is noticed.
  UINTN Count = 99;
  PAK_ENTRY **Paks = nullptr;
  ASSERT_EQ(GetPaksToInstall(ImagePart, OsPart, &Count, &Paks), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(NameOf(Paks[0]), "a");
  EXPECT_EQ(NameOf(Paks[1]), "c");
  // Every pak is judged once, in list order, including b, which is then dropped.
  EXPECT_EQ(Console(), Checking(Pak("a")) + kNoVer.Line + Checking(Pak("b")) + kUpToDate.Line + Checking(Pak("c")) + kNoVer.Line);
  // b is gone already: only the selected entries' directories stay open.
  EXPECT_EQ(Fw.OpenFileHandles(), 4u);
  // The array has a slot for every pak of the repository; the rest are empty.
  EXPECT_EQ(Paks[2], nullptr);
  FreePakList(Count, Paks);
  ExpectNothingHeld();
}

TEST_F(SelectionTest, NothingToInstallIsNotFoundWithTheOutputsUntouched) {
  for (const char *Name : {"a", "b"}) {
    AddPak(std::string("dir-") + Name, Pak(Name));
    InstalledBefore(Pak(Name));
  }
  AddPak("dir-off", Pak("off"), {}, INSTALL_MODE_DISABLE);
  // The differing version file is needed. Without one the verdict would be kNoVer, which installs
  // despite DISABLE, and the pak would be selected.
  Os().WriteFile("zelmark\\off.ver", VersionRecord(kDatecode - 1, "old"));
  // The order differs from that of creation, and the lines end in CR LF where ThreePaks uses LF
  // alone; both endings are accepted.
  List("dir-a\r\ndir-off\r\ndir-b\r\n");
  Init();
  Fw.ClearCaptures();
  UINTN Count = 99;
  // A marker that is only compared, never followed.
  PAK_ENTRY **Paks = (PAK_ENTRY **)0x1234;
  EXPECT_EQ(GetPaksToInstall(ImagePart, OsPart, &Count, &Paks), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 99u);
  EXPECT_EQ(Paks, (PAK_ENTRY **)0x1234);
  EXPECT_EQ(Console(), Checking(Pak("a")) + kUpToDate.Line + Checking(Pak("off")) + kDisabled.Line + Checking(Pak("b")) +
                           kUpToDate.Line);
  ExpectNothingHeld();
}

TEST_F(SelectionTest, ARepositoryWithoutValidPaksOrWithoutListIsNotFound) {
  struct Case {
    const char *Name;
    std::optional<std::string> Packages;  // none: no repository at all
  };
  // Three different causes that the caller sees as one result, with nothing printed, not even for
  // names whose pak is missing.
  const Case Cases[] = {
      {"no repository", std::nullopt},
      {"empty list", ""},
      {"only missing paks", "nosuch\nnone\n"},
  };
  Init();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Repo().Remove("Repository");
    if (C.Packages) List(*C.Packages);
    Fw.ClearCaptures();
    UINTN Count = 99;
    PAK_ENTRY **Paks = (PAK_ENTRY **)0x1234;
    EXPECT_EQ(GetPaksToInstall(ImagePart, OsPart, &Count, &Paks), EFI_NOT_FOUND);
    EXPECT_EQ(Count, 99u);
    EXPECT_EQ(Paks, (PAK_ENTRY **)0x1234);
    EXPECT_EQ(Console(), "");
    ExpectNothingHeld();
  }
}

TEST_F(SelectionTest, ARepositoryFailurePassesThroughUnchanged) {
  ThreePaks();
  Init();
  // A failure other than not found must reach the caller as it is, and not be taken for an empty
  // repository.
  Fw.FailOnPath(Service::Open, u"Repository\\current", EFI_DEVICE_ERROR);
  UINTN Count = 99;
  PAK_ENTRY **Paks = nullptr;
  EXPECT_EQ(GetPaksToInstall(ImagePart, OsPart, &Count, &Paks), EFI_DEVICE_ERROR);
  EXPECT_EQ(Count, 99u);
  EXPECT_EQ(Paks, nullptr);
  EXPECT_EQ(Console(), "");
  ExpectNothingHeld();
}

TEST_F(SelectionTest, NoMemoryForTheSelectionReleasesEveryPak) {
  ThreePaks();
  Init();
  // The allocations of loading the repository, counted on a first load; the
  // next one is the selection array.
  const uint64_t Before = Fw.CallCount(Service::AllocatePool);
  UINTN Loaded = 0;
  PAK_ENTRY **List = nullptr;
  ASSERT_EQ(LoadRepositoryPaks(ImagePart, &PAK_TYPE_GUID, &Loaded, &List), EFI_SUCCESS);
  // The difference of two counter readings leaves out what Init allocated. It holds for the second
  // load only because the repository is the same.
  const uint64_t Loading = Fw.CallCount(Service::AllocatePool) - Before;
  FreePakList(Loaded, List);

  Fw.ClearCaptures();
  // If loading takes N allocations, number N + 1 is the first one after it. By then all three paks
  // are open and must be released again.
  Fw.FailNth(Service::AllocatePool, Loading + 1, EFI_OUT_OF_RESOURCES);
  UINTN Count = 99;
  PAK_ENTRY **Paks = nullptr;
  EXPECT_EQ(GetPaksToInstall(ImagePart, OsPart, &Count, &Paks), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 99u);
  EXPECT_EQ(Paks, nullptr);
  EXPECT_EQ(Console(), "");  // no pak was judged
  ExpectNothingHeld();
}

}  // namespace
