// Whole install runs on the simulated device: the run's outcomes, a
// repository installed over three boots, and installations that fail and are
// repeated on the next run.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/RunFixture.h"

namespace {

using hostfw::Service;
using pakfixture::HeaderFields;
using runfixture::Blob;
using runfixture::Compress;
using runfixture::FromString;
using runfixture::SampleImage;
using runfixture::VersionRecord;
using testsupport::ErrorLine;

// Prepares a repository and an OS partition on the simulated device, runs the installer one or
// more times over the same volumes, and checks status, console, files and flags. The expected
// console text is joined from these verdict lines and the fixture's Head and Checking, in the
// order a run prints them: first the verdicts for the whole list, then the copies. Faults are
// armed on Fw before a Run. What one run leaves on the volumes is the next run's starting state,
// so the order of the calls within a test matters.
constexpr char kNoVer[] = "No .ver file found, reinstalling\r\n";
constexpr char kUpToDate[] = "Datecodes/revisions match, no install needed\r\n";
constexpr char kDisabled[] = "Install mode set to disable, will not install\r\n";
constexpr char kForced[] = "Install mode set to force, will install\r\n";
constexpr char kReset[] = "Setting install mode flags back to auto\r\n";

class InstallRunTest : public runfixture::RunTest {};

// The outcomes from the decision on (the partition searches before it are
// covered with the entry point's own tests). InstallPaks as built never
// returns a warning, so the warning row has no run to show it.
TEST_F(InstallRunTest, OutcomeTable) {
  const HeaderFields A = Fields("a");
  // A row gives the starting state, an optional fault, and the status and text expected. Fault is
  // empty in rows without one and is tested before the call, since calling an empty std::function
  // throws.
  struct Case {
    const char *Name;
    bool Repository;
    bool UpToDate;
    std::function<void(hostfw::Firmware &)> Fault;
    EFI_STATUS Status;
    std::string Lines;  // after the banner and the search line
  };
  // The lines show how far a run got. A failed read of the list leaves only the error line, as no
  // pak was judged yet, while a failed read of a.bin comes after the verdict and the Processing
  // line and is reported once by each layer it passes through.
  const Case Cases[] = {
      {"no repository: nothing to install", false, false, nullptr, EFI_SUCCESS, kComplete},
      {"every pak up to date", true, true, nullptr, EFI_SUCCESS, Checking(A) + kUpToDate + kComplete},
      {"the decision fails", true, false,
       [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Read, u"Repository\\1\\packages", EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       ErrorLine("Device Error", EFI_DEVICE_ERROR)},
      {"the installation fails", true, false,
       [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Read, u"Repository\\a\\a.bin", EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       Checking(A) + kNoVer + "Processing a.bin\r\nZelMark: CopyFile: ReadFileIntoBuffer: Device Error\r\n" +
           "ZelMark: CopyImageFiles: CopyFile: Device Error\r\n" +
           "Zelmark:ZelmarkInstallerEntryPoint: InstallPaks ErrorDevice Error\r\n" + ErrorLine("Device Error", EFI_DEVICE_ERROR)},
      {"the installation succeeds", true, false, nullptr, EFI_SUCCESS, Checking(A) + kNoVer + "Processing a.bin\r\n" + kComplete},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both trees go before each row because the rows share one device. The up-to-date row leaves a
    // version file for a, and with it still there the installation rows would print the up-to-date
    // verdict where they expect kNoVer.
    Repo().Remove("Repository");
    Os().Remove("zelmark");
    if (C.Repository) {
      AddPak("a", A, {{"a.bin", {1, 2}}});
      List("a\n");
    }
    if (C.UpToDate) InstalledBefore(A);
    if (C.Fault) C.Fault(Fw);
    EXPECT_EQ(Run(), C.Status);
    // The next row sets up its files and runs on the same Fw, so a fault left armed could reach
    // it.
    Fw.ClearFaults();
    EXPECT_EQ(Console(), Head() + C.Lines);
    ExpectNothingHeld();  // the list is released on every path
  }
}

// A repository of several kinds of pak on a device installed before, then
// booted again unchanged, then after a revision change; on edk2 and on U-Boot
// alike.
class ThreeBoots : public runfixture::RunTest, public ::testing::WithParamInterface<hostfw::Profile> {
 protected:
  // The profile goes to the base constructor, so the simulated firmware is already of the right
  // family when SetUp fills its volumes.
  ThreeBoots() : RunTest(GetParam()) {}
  void SetUp() override {
    // An override replaces the base SetUp, so it has to be called here, before the volumes are
    // used.
    RunTest::SetUp();
    Base = Fields("base", 0x20260101, "1.0");
    Packed = Fields("packed", 0x20260102, "2.0");
    Forced = Fields("forced", 0x20260103, "3.0");
    NewDisabled = Fields("newoff", 0x20260104, "4.0");
    OldDisabled = Fields("oldoff", 0x20260105, "5.0");
    Current = Fields("current", 0x20260106, "6.0");
    // Flags files lie under the group and pak name, not under the directory named in the list.
    // With this group, packed has its header and its flags in the same directory. It must be set
    // before AddPak, which takes the fields.
    Packed.PakGroupName = "apps";

    // Only kernel.bin and hal.dll are expected to be copied. The ending decides: KERNEL.BIN.OLD
    // contains .BIN but does not end in it.
    AddPak("base", Base, {{"kernel.bin", Kernel}, {"hal.dll", Hal}, {"notes.txt", FromString("not an image")}, {"KERNEL.BIN.OLD", {1}}});
    // A directory with an image's ending must not be taken for an image.
    Repo().MakeDir("Repository\\base\\sub.bin");
    // packed.bin.lz is unpacked and loses its .lz on the way. upper.LZ is expected to be passed
    // over, so the ending counts only in lower case.
    AddPak("apps\\packed", Packed, {{"packed.bin.lz", Compress(PackedImage)}, {"tools.bin", Tools}, {"upper.LZ", {1}}});
    AddPak("forced", Forced, {{"forced.bin", ForcedImage}}, INSTALL_MODE_FORCE);
    // Disabled but never installed: with no version file the verdict is kNoVer and the pak is
    // installed all the same. Disabling holds back only a pak that already has a version file, as
    // oldoff does.
    AddPak("newoff", NewDisabled, {{"newoff.bin", {4, 4}}}, INSTALL_MODE_DISABLE);
    AddPak("oldoff", OldDisabled, {{"oldoff.bin", {5, 5}}}, INSTALL_MODE_DISABLE);
    // The directory is uptodate but the pak is current. The list goes by directory, while the
    // checking line and the version file go by the header's name.
    AddPak("uptodate", Current, {{"current.bin", {6, 6}}}, INSTALL_MODE_AUTO, /*NoFlags=*/true);
    pakfixture::HeaderFields Broken = Fields("broken");
    // The bit is flipped after the checksum was computed, so the stored one no longer matches the
    // header and the pak drops out before it is judged.
    Broken.EditAfterCrc = [](std::vector<uint8_t> &B) { B[40] ^= 1; };
    AddPak("broken", Broken, {{"broken.bin", {7}}});
    // The lines end in CR LF here and in a bare LF in this file's other lists; both must be read
    // alike.
    List("base\r\napps\\packed\r\nbroken\r\nforced\r\nnewoff\r\noldoff\r\nuptodate\r\n", 42);

    // What earlier installations left: the forced pak is up to date but its
    // image is an older, longer one; oldoff is outdated; current is current.
    InstalledBefore(Forced);
    // 9000 bytes against the new image's 1200: a copy written over it in place would leave 7800
    // old bytes at the end.
    Os().WriteFile("zelmark\\forced.bin", SampleImage(9000, 9));
    Os().WriteFile("zelmark\\oldoff.ver", VersionRecord(1, "0.1"));
    // The content differs from the repository's {5, 5}, so installing this disabled pak by mistake
    // would show.
    Os().WriteFile("zelmark\\oldoff.bin", Blob{0});
    InstalledBefore(Current);
    Os().WriteFile("zelmark\\current.bin", Blob{6, 6});
    Os().WriteFile("zelmark\\other.bin", FromString("not ours"));
  }

  const Blob Kernel = SampleImage(7000, 1), Hal = SampleImage(800, 2), PackedImage = SampleImage(40000, 3),
             Tools = SampleImage(2500, 4), ForcedImage = SampleImage(1200, 5);
  // Kept as members so that the tests build the expected checking lines and version records from
  // the same values SetUp wrote.
  HeaderFields Base, Packed, Forced, NewDisabled, OldDisabled, Current;
};

TEST_P(ThreeBoots, FirstBootInstallsWhatIsNeeded) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Verdicts follow the list, without a line for broken. Within a pak the images come in name
  // order, hal.dll before kernel.bin, though they were added the other way round. The flags are
  // reset right after the forced pak's copy, before the next pak starts.
  EXPECT_EQ(Console(), Head() +                                                       //
                           Checking(Base) + kNoVer + Checking(Packed) + kNoVer +             //
                           Checking(Forced) + kForced + Checking(NewDisabled) + kNoVer +     //
                           Checking(OldDisabled) + kDisabled + Checking(Current) + kUpToDate +  //
                           "Processing hal.dll\r\nProcessing kernel.bin\r\n" +               //
                           "Processing packed.bin.lz\r\nProcessing tools.bin\r\n" +          //
                           "Processing forced.bin\r\n" + kReset + "Processing newoff.bin\r\n" + kComplete);
  // Judged first, installed afterwards: every verdict line comes before the
  // first copy.
  const std::string C = Console();
  // The current pak's verdict is the last one and the only up-to-date one in this run, so if it
  // precedes the first copy, all the others do too.
  EXPECT_LT(C.find(kUpToDate), C.find("Processing "));

  // The directory is compared whole, so a stray file fails the test as surely as a missing one.
  // oldoff must keep its old image and record, and other.bin, which belongs to no pak, must
  // survive.
  std::map<std::string, Blob> Want = {
      {"kernel.bin", Kernel},
      {"hal.dll", Hal},
      {"packed.bin", PackedImage},
      {"tools.bin", Tools},
      {"forced.bin", ForcedImage},
      {"newoff.bin", {4, 4}},
      {"oldoff.bin", {0}},
      {"current.bin", {6, 6}},
      {"other.bin", FromString("not ours")},
      {"base.ver", VersionRecord(Base.Datecode, Base.Revision)},
      {"packed.ver", VersionRecord(Packed.Datecode, Packed.Revision)},
      {"forced.ver", VersionRecord(Forced.Datecode, Forced.Revision)},
      {"newoff.ver", VersionRecord(NewDisabled.Datecode, NewDisabled.Revision)},
      {"oldoff.ver", VersionRecord(1, "0.1")},
      {"current.ver", VersionRecord(Current.Datecode, Current.Revision)},
  };
  std::map<std::string, Blob> Got;
  for (const std::string &Name : Os().List("zelmark")) Got[Name] = *Os().ReadFile("zelmark\\" + Name);
  EXPECT_EQ(Got, Want);
  EXPECT_EQ(Os().List(""), std::vector<std::string>{"zelmark"});

  // Only force is a one-time setting. Disable stays after newoff was installed, and a pak without
  // a flags file does not get one.
  EXPECT_EQ(Flags(Forced), pakfixture::U32(INSTALL_MODE_AUTO));
  EXPECT_EQ(Flags(NewDisabled), pakfixture::U32(INSTALL_MODE_DISABLE));
  EXPECT_FALSE(Flags(Current));
  ExpectNothingHeld();
}

TEST_P(ThreeBoots, SecondBootInstallsNothing) {
  ASSERT_EQ(Run(), EFI_SUCCESS);
  const auto OsBefore = Os().Snapshot();
  const auto RepoBefore = Repo().Snapshot();
  // Snapshots cannot show a file rewritten with the same bytes; the change count can.
  const uint64_t Changes = Fw.VolumeChangeCount();

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Two verdicts differ from the first boot for paks whose files nobody touched: forced is now up
  // to date because its flags went back to auto, and newoff is now held back as disabled because
  // it has a version file.
  EXPECT_EQ(Console(), Head() + Checking(Base) + kUpToDate + Checking(Packed) + kUpToDate + Checking(Forced) + kUpToDate +
                           Checking(NewDisabled) + kDisabled + Checking(OldDisabled) + kDisabled + Checking(Current) +
                           kUpToDate + kComplete);
  EXPECT_EQ(Os().Snapshot(), OsBefore);
  EXPECT_EQ(Repo().Snapshot(), RepoBefore);
  EXPECT_EQ(Fw.VolumeChangeCount(), Changes);
  ExpectNothingHeld();
}

TEST_P(ThreeBoots, ThirdBootAfterARevisionChangeReinstallsThatPak) {
  ASSERT_EQ(Run(), EFI_SUCCESS);
  ASSERT_EQ(Run(), EFI_SUCCESS);
  const auto Before = Os().Snapshot();

  // Only the revision changes. The date code stays the same, so the verdict must come from
  // comparing the revision.
  HeaderFields Next = Base;
  Next.Revision = "1.1";
  const Blob NewKernel = SampleImage(3000, 11);
  Repo().WriteFile("Repository\\base\\pak.hdr", pakfixture::HeaderBytes(Next));
  Repo().WriteFile("Repository\\base\\kernel.bin", NewKernel);

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // A pak is reinstalled as a whole: hal.dll is copied again although only kernel.bin changed in
  // the repository.
  EXPECT_EQ(Console(), Head() + Checking(Next) + "Revision mismatch, will install\r\n" + Checking(Packed) + kUpToDate +
                           Checking(Forced) + kUpToDate + Checking(NewDisabled) + kDisabled + Checking(OldDisabled) +
                           kDisabled + Checking(Current) + kUpToDate +
                           "Processing hal.dll\r\nProcessing kernel.bin\r\n" + kComplete);
  // Not const, because operator[] is used below. It would insert an empty entry for a missing
  // file, which then fails the comparison.
  auto After = Os().Snapshot();
  EXPECT_EQ(After["zelmark/kernel.bin"], NewKernel);  // shorter than before, replaced whole
  EXPECT_EQ(After["zelmark/base.ver"], VersionRecord(Base.Datecode, "1.1"));
  for (const char *Same : {"zelmark/hal.dll", "zelmark/packed.bin", "zelmark/forced.bin", "zelmark/packed.ver"}) {
    EXPECT_EQ(After[Same], Before.at(Same)) << Same;
  }
  EXPECT_EQ(After.size(), Before.size());
  ExpectNothingHeld();
}

TEST_P(ThreeBoots, TheCompressedPathReportsOnTheDebugChannel) {
  EXPECT_EQ(Run(DEBUG_ERROR | DEBUG_INFO), EFI_SUCCESS);
  if (GetParam() == hostfw::Profile::Uboot) {
    // No status-code protocol: the messages have nowhere to go.
    EXPECT_TRUE(Fw.DebugMessages().empty());
    ExpectNothingHeld();
    return;
  }
  const std::vector<std::string> Info = DebugTexts(DEBUG_INFO);
  char Line[160];
  // The size is printed as 16 upper-case hex digits, so 40000 becomes 0000000000009C40. The whole
  // line takes 126 characters and a terminator, which fits in Line.
  std::snprintf(Line, sizeof(Line),
                "ZelmarkInstaller: CompressedFile:packed.bin.lz -> DestFile:packed.bin UncompressedSize=%016zX Expected "
                "DestFileSize\n",
                PackedImage.size());
  EXPECT_NE(std::find(Info.begin(), Info.end(), std::string(Line)), Info.end());
  EXPECT_NE(std::find(Info.begin(), Info.end(), "Decompression completed\n"), Info.end());
  // The broken pak's header is the only error on the way.
  const std::vector<std::string> Errors = DebugTexts(DEBUG_ERROR);
  // An ASSERT, because the next line reads Errors[0].
  ASSERT_EQ(Errors.size(), 1u);
  // rfind from position 0 tests for a prefix, so the text after it is left open.
  EXPECT_EQ(Errors[0].rfind("Invalid HdrCrc32: ", 0), 0u);
  ExpectNothingHeld();
}

// What U-Boot answers otherwise than edk2 and a run meets: a zero-byte pool
// request and a write from no buffer (empty images), and a write that ends
// the file (the flags file's tail).
class RunOnEachFirmware : public runfixture::RunTest, public ::testing::WithParamInterface<hostfw::Profile> {
 protected:
  RunOnEachFirmware() : RunTest(GetParam()) {}
};

TEST_P(RunOnEachFirmware, EmptyImagesAndAFlagsFileWithATailInstallAlike) {
  const HeaderFields P = Fields("p");
  const Blob Image = SampleImage(3000, 7);
  // empty.bin.lz is not an empty file: it holds a container that unpacks to nothing, whereas
  // zero.bin has no bytes at all. The two reach the empty write by different paths.
  AddPak("p", P, {{"empty.bin.lz", Compress({})}, {"zero.bin", {}}, {"k.bin", Image}}, INSTALL_MODE_FORCE);
  // Replaces the flags file AddPak wrote. The first four bytes are the mode, little-endian 2 for
  // force, and the last two are a tail the installer does not use.
  Repo().WriteFile("Repository\\group\\p\\installflags", Blob{2, 0, 0, 0, 0xEE, 0xFF});
  List("p\n");
  // With a matching version file in place, only the force flag can cause the installation.
  InstalledBefore(P);
  Os().WriteFile("zelmark\\empty.bin", FromString("an older, longer image"));

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), Head() + Checking(P) + kForced + "Processing empty.bin.lz\r\nProcessing k.bin\r\nProcessing zero.bin\r\n" +
                           kReset + kComplete);
  EXPECT_EQ(Os().ReadFile("zelmark\\empty.bin"), Blob{});
  EXPECT_EQ(Os().ReadFile("zelmark\\zero.bin"), Blob{});
  EXPECT_EQ(Os().ReadFile("zelmark\\k.bin"), Image);
  // Resetting to auto writes the four mode bytes only; the tail must stay as it was.
  EXPECT_EQ(Flags(P), (Blob{0, 0, 0, 0, 0xEE, 0xFF}));
  ExpectNothingHeld();
}

// The generator names each instance after its profile instead of a number. gtest accepts only
// letters, digits and underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(Families, RunOnEachFirmware, ::testing::Values(hostfw::Profile::Edk2, hostfw::Profile::Uboot),
                         [](const auto &Info) { return std::string(hostfw::ProfileName(Info.param)); });

INSTANTIATE_TEST_SUITE_P(Families, ThreeBoots, ::testing::Values(hostfw::Profile::Edk2, hostfw::Profile::Uboot),
                         [](const auto &Info) { return std::string(hostfw::ProfileName(Info.param)); });

// ---------------------------------------------------------------- failed installations repeat

TEST_F(InstallRunTest, AnInterruptedInstallationIsRepeatedOnTheNextRun) {
  const HeaderFields A = Fields("a"), B = Fields("b");
  AddPak("a", A, {{"a.bin", {1}}});
  // b2.lz fails between two good images: b1.bin is copied before it, and b3.bin must not be tried.
  // Its 12 bytes are one short of a container's 13-byte header, 5 bytes of properties and 8 of
  // size.
  AddPak("b", B, {{"b1.bin", {2}}, {"b2.lz", Blob(12, 0)}, {"b3.bin", {3}}}, INSTALL_MODE_FORCE);
  List("a\nb\n");
  InstalledBefore(B);  // forced over an up-to-date version file

  EXPECT_EQ(Run(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console(), Head() + Checking(A) + kNoVer + Checking(B) + kForced + "Processing a.bin\r\n" +
                           "Processing b1.bin\r\nProcessing b2.lz\r\n" +
                           "Failed to get decompress buffer info: Invalid Parameter\r\n" +
                           "ZelMark: CopyImageFiles: CopyFile: Invalid Parameter\r\n" +
                           "Zelmark:ZelmarkInstallerEntryPoint: InstallPaks ErrorInvalid Parameter\r\n" +
                           ErrorLine("Invalid Parameter", EFI_INVALID_PARAMETER));
  // Paks are finished one at a time, so a keeps its version file although the run failed later on
  // b.
  EXPECT_TRUE(Version("a"));
  EXPECT_FALSE(Version("b"));  // the old one was removed before the copy
  // The flags go back to auto only after the whole pak succeeded, so the request to force survives
  // the failure.
  EXPECT_EQ(Flags(B), pakfixture::U32(INSTALL_MODE_FORCE));
  ExpectNothingHeld();

  // The repository is mended; the next run finishes b only.
  Repo().WriteFile("Repository\\b\\b2.lz", Compress({8, 8, 8}));
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The missing version file is noticed before the force flag, hence kNoVer for b. The flag is
  // still set, so the reset line is printed after the copy.
  EXPECT_EQ(Console(), Head() + Checking(A) + kUpToDate + Checking(B) + kNoVer +
                           "Processing b1.bin\r\nProcessing b2.lz\r\nProcessing b3.bin\r\n" + kReset + kComplete);
  EXPECT_EQ(Os().ReadFile("zelmark\\b2"), (Blob{8, 8, 8}));
  EXPECT_EQ(Version("b"), VersionRecord(B.Datecode, B.Revision));
  EXPECT_EQ(Flags(B), pakfixture::U32(INSTALL_MODE_AUTO));
  ExpectNothingHeld();
}

TEST_F(InstallRunTest, AShortWriteOfACompressedImageFailsThePak) {
  const HeaderFields A = Fields("a");
  const Blob Image = SampleImage(5000, 1);
  AddPak("a", A, {{"img.lz", Compress(Image)}});
  List("a\n");
  // The image's write is the first of the run, and 100 of its 5000 bytes get through. The lower
  // count alone must fail the pak.
  Fw.ShortCount(Service::Write, 1, 100);
  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), Head() + Checking(A) + kNoVer + "Processing img.lz\r\n" + "ZelMark: CopyImageFiles: CopyFile: Device Error\r\n" +
                           "Zelmark:ZelmarkInstallerEntryPoint: InstallPaks ErrorDevice Error\r\n" +
                           ErrorLine("Device Error", EFI_DEVICE_ERROR));
  // The cut image stays on the partition. What keeps it from passing as installed is the missing
  // version file, checked next.
  EXPECT_EQ(Os().ReadFile("zelmark\\img")->size(), 100u);
  EXPECT_FALSE(Version("a"));  // so it is installed again
  ExpectNothingHeld();

  // No ClearFaults is needed, as the fault was for one write only. This run replaces the 100-byte
  // rest.
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Os().ReadFile("zelmark\\img"), Image);
  ExpectNothingHeld();
}

TEST_F(InstallRunTest, AnImageThatCannotBeRemovedIsNotOverwrittenInPlace) {
  const HeaderFields A = Fields("a");
  AddPak("a", A, {{"k.bin", FromString("new")}});
  List("a\n");
  // Written over in place, this would read "new and much longer", a mix of both images. The old
  // file must therefore be deleted first, and if that fails it has to stay untouched.
  Os().WriteFile("zelmark\\k.bin", FromString("old and much longer"));
  Fw.FailOnPath(Service::Delete, u"zelmark\\k.bin", EFI_DEVICE_ERROR);
  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), Head() + Checking(A) + kNoVer + "Processing k.bin\r\n" + "ZelMark: CopyFile: DstFile->Delete: Device Error\r\n" +
                           "ZelMark: CopyImageFiles: CopyFile: Device Error\r\n" +
                           "Zelmark:ZelmarkInstallerEntryPoint: InstallPaks ErrorDevice Error\r\n" +
                           ErrorLine("Device Error", EFI_DEVICE_ERROR));
  EXPECT_EQ(Os().ReadFile("zelmark\\k.bin"), FromString("old and much longer"));
  EXPECT_FALSE(Version("a"));
  Fw.ClearFaults();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Os().ReadFile("zelmark\\k.bin"), FromString("new"));
  ExpectNothingHeld();
}

TEST_F(InstallRunTest, AVersionFileCutShortIsJudgedUnreadableNextTime) {
  const HeaderFields A = Fields("a", 0x20260101, "1.0");
  AddPak("a", A);  // no images: the first write is the version file's
  List("a\n");
  Fw.ShortCount(Service::Write, 1, 10);  // the date code and "1." of "1.0"
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Version("a")->size(), 10u);

  // The cut record makes the pak install again. It has no images, so no Processing line appears,
  // and the record is written anew, this time whole.
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), Head() + Checking(A) + "Can't read .ver file reinstalling\r\n" + kComplete);
  EXPECT_EQ(Version("a"), VersionRecord(A.Datecode, A.Revision));
  ExpectNothingHeld();
}

TEST_F(InstallRunTest, AProductDirectoryThatCannotBeCreatedFailsTheRun) {
  const HeaderFields A = Fields("a");
  AddPak("a", A, {{"a.bin", {1}}});
  List("a\n");
  // The judging still ends in its usual verdict for a pak without a version file. The fault stops
  // the run only when the installation needs the directory, before a first Processing line.
  Fw.FailOnPath(Service::Open, u"zelmark", EFI_VOLUME_FULL);
  EXPECT_EQ(Run(), EFI_VOLUME_FULL);
  EXPECT_EQ(Console(), Head() + Checking(A) + kNoVer + "Zelmark:ZelmarkInstallerEntryPoint: InstallPaks ErrorVolume Full\r\n" +
                           ErrorLine("Volume Full", EFI_VOLUME_FULL));
  EXPECT_FALSE(Os().Exists("zelmark"));
  ExpectNothingHeld();
}

}  // namespace
