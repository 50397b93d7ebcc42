// Whole runs in which one pak could destroy another's files or claim an
// installation it does not have: names that reach another file by its 8.3
// short name, an image named as a version file, and a pak without room on
// the OS partition. Each run keeps every other pak's files and reports
// failure; the same cases boot on edk2 in tests/e2e/install-runs.sh.
#include <cstring>
#include <string>

#include "hostfw/FileCalls.h"
#include "install/PakInstall.h"
#include "repository/Pak.h"
#include "tests/support/RunFixture.h"

namespace {

using hostfw::Service;
using pakfixture::HeaderFields;
using runfixture::Blob;
using runfixture::Compress;
using runfixture::SampleImage;
using runfixture::VersionRecord;

constexpr char kNoVer[] = "No .ver file found, reinstalling\r\n";
constexpr char kUpToDate[] = "Datecodes/revisions match, no install needed\r\n";

std::string Failed(const std::string &Status, EFI_STATUS Code) {
  return "ZelMark: CopyImageFiles: CopyFile: " + Status + "\r\n" + "Zelmark:ZelmarkInstallerEntryPoint: InstallPaks Error" + Status +
         "\r\n" + testsupport::ErrorLine(Status.c_str(), Code);
}
std::string EndedBy(const std::string &Status, EFI_STATUS Code) {
  return "Zelmark:ZelmarkInstallerEntryPoint: InstallPaks Error" + Status + "\r\n" + testsupport::ErrorLine(Status.c_str(), Code);
}

class LoseNothing : public runfixture::RunTest {
 protected:
  explicit LoseNothing(hostfw::Profile Firmware = hostfw::Profile::Edk2) : RunTest(Firmware) {}
  static HeaderFields InGroup(const std::string &Group, const std::string &Name, const std::string &Revision = "1.0") {
    HeaderFields F = Fields(Name, 0x0000000120260101ull, Revision);
    F.PakGroupName = Group;
    return F;
  }
  // The OS partition's free space as the firmware reports it.
  uint64_t FreeBytes() {
    EFI_FILE_PROTOCOL *Root = hostfw::calls::OpenRoot(OsPart);
    std::vector<uint64_t> Info(64);
    UINTN Size = Info.size() * 8;
    EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info.data()), EFI_SUCCESS);
    Root->Close(Root);
    return reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->FreeSpace;
  }
  // The paks of the list installed as the run installs them, with the
  // report the tools read (every field set, not only those that changed).
  PAK_INSTALL_REPORT InstallReported() {
    PAK_INSTALL_REPORT R;
    std::memset(&R, 0xA5, sizeof(R));
    Init();
    UINTN Count = 0;
    PAK_ENTRY **Paks = nullptr;
    EXPECT_EQ(LoadRepositoryPaks(ImagePart, &PAK_TYPE_GUID, &Count, &Paks), EFI_SUCCESS);
    EXPECT_EQ(InstallPaksReported(OsPart, Count, Paks, &R), R.Status);
    FreePakList(Count, Paks);
    return R;
  }
  // Fills the OS partition outside the product directory until Free bytes
  // are left (a multiple of the 2048-byte cluster).
  void LeaveFree(uint64_t Free) {
    uint64_t Now = FreeBytes();
    ASSERT_GE(Now, Free);
    Os().WriteFile("filler.bin", Blob(size_t(Now - Free), 0xF1));
    ASSERT_EQ(FreeBytes(), Free);
  }
};

// Pak two's image is named as the short name of pak one's: its removal would
// have deleted pak one's image, and the run reported success.
TEST_F(LoseNothing, AnImageNamedAsAnotherImagesShortNameIsRefused) {
  const HeaderFields One = InGroup("g", "one"), Two = InGroup("g", "two");
  const Blob Long = SampleImage(3000, 1), Short = SampleImage(2000, 2);
  AddPak("p1", One, {{"longname_x.bin", Long}});
  AddPak("p2", Two, {{"longna~1.bin", Short}});
  List("p1\np2\n");
  const std::string Refused = "ZelMark: CopyFile: longna~1.bin names longname_x.bin by its short name: Access Denied\r\n";

  EXPECT_EQ(Run(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), Head() + Checking(One) + kNoVer + Checking(Two) + kNoVer + "Processing longname_x.bin\r\n" +
                           "Processing longna~1.bin\r\n" + Refused + Failed("Access Denied", EFI_ACCESS_DENIED));
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"longname_x.bin", "one.ver"}));
  EXPECT_EQ(Os().ReadFile("zelmark\\longname_x.bin"), Long);
  EXPECT_FALSE(Version("two"));
  ExpectNothingHeld();

  // The next run finds pak one installed and refuses pak two again.
  EXPECT_EQ(Run(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), Head() + Checking(One) + kUpToDate + Checking(Two) + kNoVer + "Processing longna~1.bin\r\n" + Refused +
                           Failed("Access Denied", EFI_ACCESS_DENIED));
  EXPECT_EQ(Os().ReadFile("zelmark\\longname_x.bin"), Long);
  ExpectNothingHeld();
}

// The same through a compressed image, whose copy reports on the debug channel.
TEST_F(LoseNothing, ACompressedImageNamedAsAnotherImagesShortNameIsRefused) {
  const HeaderFields One = InGroup("g", "one"), Two = InGroup("g", "two");
  const Blob Long = SampleImage(3000, 1);
  AddPak("p1", One, {{"longname_x.bin", Long}});
  AddPak("p2", Two, {{"longna~1.bin.lz", Compress(SampleImage(2000, 2))}});
  List("p1\np2\n");
  EXPECT_EQ(Run(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), Head() + Checking(One) + kNoVer + Checking(Two) + kNoVer + "Processing longname_x.bin\r\n" +
                           "Processing longna~1.bin.lz\r\n" + Failed("Access Denied", EFI_ACCESS_DENIED));
  EXPECT_EQ(DebugTexts(DEBUG_ERROR),
            (std::vector<std::string>{"ZelmarkInstaller: CopyCompressedFile: longna~1.bin names longname_x.bin by its short name: Access Denied\n"}));
  EXPECT_EQ(Os().ReadFile("zelmark\\longname_x.bin"), Long);
  EXPECT_FALSE(Version("two"));
  ExpectNothingHeld();
}

// A pak named as the short name of another pak's version file: it would have
// deleted that file, or (with the same date code and revision) been judged
// by it.
TEST_F(LoseNothing, APakNamedAsAnotherVersionFilesShortNameIsRefused) {
  const HeaderFields Long = InGroup("g1", "verylongpakname"), Short = InGroup("g2", "verylo~1");
  AddPak("p1", Long, {{"long.bin", {1}}});
  AddPak("p2", Short, {{"short.bin", {2}}});
  List("p1\np2\n");
  const std::string Refused = "ZelMark: InstallPaks: verylo~1.ver names verylongpakname.ver by its short name: Access Denied\r\n";

  EXPECT_EQ(Run(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), Head() + Checking(Long) + kNoVer + Checking(Short) + kNoVer + "Processing long.bin\r\n" + Refused +
                           EndedBy("Access Denied", EFI_ACCESS_DENIED));
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"long.bin", "verylongpakname.ver"}));
  EXPECT_EQ(Version("verylongpakname"), VersionRecord(Long.Datecode, Long.Revision));

  // The record the short name reaches is not pak two's, though it matches it.
  EXPECT_EQ(Run(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), Head() + Checking(Long) + kUpToDate + Checking(Short) + kNoVer + Refused + EndedBy("Access Denied", EFI_ACCESS_DENIED));
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"long.bin", "verylongpakname.ver"}));
  ExpectNothingHeld();
}

// An image that decompresses onto another pak's version file would have
// forged that pak's record.
TEST_F(LoseNothing, AnImageNamedAsAVersionFileIsRefused) {
  const HeaderFields Core = InGroup("g", "core"), B = InGroup("g", "b");
  const Blob Image = SampleImage(1000, 3);
  AddPak("core", Core, {{"core.bin", Image}});
  AddPak("b", B, {{"core.ver.lz", Compress(VersionRecord(1, "forged"))}});
  List("core\nb\n");
  EXPECT_EQ(Run(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console(), Head() + Checking(Core) + kNoVer + Checking(B) + kNoVer + "Processing core.bin\r\n" +
                           "Processing core.ver.lz\r\n" + Failed("Invalid Parameter", EFI_INVALID_PARAMETER));
  EXPECT_EQ(DebugTexts(DEBUG_ERROR),
            (std::vector<std::string>{"ZelmarkInstaller: CopyCompressedFile: No valid destination name for core.ver.lz: Invalid Parameter\n"}));
  EXPECT_EQ(Version("core"), VersionRecord(Core.Datecode, Core.Revision));
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"core.bin", "core.ver"}));
  ExpectNothingHeld();
}

// Where each installation stopped, as the installer tells the tools.
TEST_F(LoseNothing, TheReportNamesTheStepAndThePak) {
  AddPak("p1", InGroup("g", "one"), {{"a.bin", {1}}, {"longname_x.bin", {2}}});
  AddPak("p2", InGroup("g", "two"), {{"b.bin", {3}}, {"longna~1.bin", {4}}, {"z.bin", {5}}});
  List("p1\np2\n");
  PAK_INSTALL_REPORT R = InstallReported();
  EXPECT_EQ(R.Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(R.Step, PAK_INSTALL_IMAGES);
  EXPECT_EQ(R.Pak, 1u);
  EXPECT_EQ(R.ImagesTried, 2u);  // b.bin, then the refused one; z.bin is not reached
  EXPECT_TRUE(R.HasFreeSpace);
  EXPECT_TRUE(R.HasRoom);
  ExpectNothingHeld();
}

TEST_F(LoseNothing, TheReportOfAVersionFileNameThatReachesAnother) {
  AddPak("p1", InGroup("g1", "verylongpakname"), {{"long.bin", {1}}});
  AddPak("p2", InGroup("g2", "verylo~1"), {{"short.bin", {2}}});
  List("p1\np2\n");
  PAK_INSTALL_REPORT R = InstallReported();
  EXPECT_EQ(R.Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(R.Step, PAK_INSTALL_OLD_VERSION);
  EXPECT_EQ(R.Pak, 1u);
  EXPECT_EQ(R.ImagesTried, 0u);
}

TEST_F(LoseNothing, TheReportOfAWholeRun) {
  AddPak("p1", InGroup("g", "one"), {{"a.bin", {1}}, {"b.bin.lz", Compress(SampleImage(100, 1))}});
  List("p1\n");
  PAK_INSTALL_REPORT R = InstallReported();
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Step, PAK_INSTALL_DONE);
  EXPECT_EQ(R.Pak, 0u);
  EXPECT_EQ(R.ImagesTried, 2u);
}

// A new revision that does not fit: the device keeps the old one whole.
class NoRoom : public LoseNothing {
 protected:
  void SetUp() override {
    LoseNothing::SetUp();
    Old = InGroup("g", "big", "1.0");
    New = InGroup("g", "big", "2.0");
    AddPak("big", New, {{"big.bin", NewImage}});
    List("big\n");
    Os().WriteFile("zelmark\\big.bin", OldImage);
    InstalledBefore(Old);
  }
  // The run's transcript up to the pak's installation.
  std::string Decided() { return Head() + Checking(New) + "Revision mismatch, will install\r\n"; }

  HeaderFields Old, New;
  // 5 clusters more than the old image; the version file replaces its own,
  // and the two new entries may take a new directory cluster.
  const Blob OldImage = SampleImage(3 * 2048, 4), NewImage = SampleImage(8 * 2048 - 100, 5);
  static constexpr uint64_t kPeak = (8 - 3 + 1) * 2048;
};

TEST_F(NoRoom, APakThatCannotFitRemovesNothing) {
  LeaveFree(kPeak - 2048);
  EXPECT_EQ(Run(), EFI_VOLUME_FULL);
  EXPECT_EQ(Console(), Decided() + "ZelMark: InstallPaks: big needs 2048 more bytes on the OS partition: Volume Full\r\n" +
                           EndedBy("Volume Full", EFI_VOLUME_FULL));
  EXPECT_EQ(Os().ReadFile("zelmark\\big.bin"), OldImage);
  EXPECT_EQ(Version("big"), VersionRecord(Old.Datecode, Old.Revision));
  EXPECT_EQ(Fw.CallCount(Service::Delete), 0u);
  ExpectNothingHeld();
}

TEST_F(NoRoom, TheReportGivesTheRoomAndTheFreeSpace) {
  LeaveFree(kPeak - 2048);
  PAK_INSTALL_REPORT R = InstallReported();
  EXPECT_EQ(R.Status, EFI_VOLUME_FULL);
  EXPECT_EQ(R.Step, PAK_INSTALL_ROOM);
  EXPECT_TRUE(R.HasFreeSpace);
  EXPECT_EQ(R.FreeSpace, kPeak - 2048);
  EXPECT_TRUE(R.HasRoom);
  EXPECT_EQ(R.Room.Peak, kPeak);
  EXPECT_EQ(R.ImagesTried, 0u);
  EXPECT_EQ(Os().ReadFile("zelmark\\big.bin"), OldImage);
}

TEST_F(NoRoom, APakThatFitsToTheLastClusterIsInstalled) {
  LeaveFree(kPeak);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), Decided() + "Processing big.bin\r\n" + kComplete);
  EXPECT_EQ(Os().ReadFile("zelmark\\big.bin"), NewImage);
  EXPECT_EQ(Version("big"), VersionRecord(New.Datecode, New.Revision));
  // The directory did not grow: its cluster counted for nothing.
  EXPECT_EQ(FreeBytes(), 2048u);
}

// Without a free-space figure the installation goes on as before and meets
// the full volume at the write.
TEST_F(NoRoom, WithoutAFreeSpaceFigureTheCopyMeetsTheFullVolume) {
  LeaveFree(kPeak - 3 * 2048);
  Fw.FailOnPath(Service::GetInfo, u"zelmark", EFI_UNSUPPORTED);
  EXPECT_EQ(Run(), EFI_VOLUME_FULL);
  Fw.ClearFaults();
  EXPECT_EQ(Console(), Decided() + "Processing big.bin\r\n" + "ZelMark: CopyFile: DstFile->Write: Volume Full\r\n" +
                           Failed("Volume Full", EFI_VOLUME_FULL));
  EXPECT_FALSE(Version("big"));
  ExpectNothingHeld();
}

// U-Boot reports a file by the name it was opened with, and no free-space
// figure: the clash is found all the same, and a pak without room fails at
// the write that meets the full volume, never with success.
class LoseNothingOnUboot : public LoseNothing {
 protected:
  LoseNothingOnUboot() : LoseNothing(hostfw::Profile::Uboot) {}
  // Fills the OS partition outside the product directory until Clusters are free.
  void LeaveFreeClusters(uint64_t Clusters) {
    uint64_t Now = Os().FreeClusters();
    ASSERT_GE(Now, Clusters);
    Os().WriteFile("filler.bin", Blob(size_t((Now - Clusters) * 2048), 0xF1));
    ASSERT_EQ(Os().FreeClusters(), Clusters);
  }
};

TEST_F(LoseNothingOnUboot, AnImageNamedAsAnotherImagesShortNameIsRefused) {
  const HeaderFields One = InGroup("g", "one"), Two = InGroup("g", "two");
  const Blob Long = SampleImage(3000, 1);
  AddPak("p1", One, {{"longname_x.bin", Long}});
  AddPak("p2", Two, {{"longna~1.bin", SampleImage(2000, 2)}});
  List("p1\np2\n");
  EXPECT_EQ(Run(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), Head() + Checking(One) + kNoVer + Checking(Two) + kNoVer + "Processing longname_x.bin\r\n" +
                           "Processing longna~1.bin\r\n" +
                           "ZelMark: CopyFile: longna~1.bin names another file by its short name: Access Denied\r\n" +
                           Failed("Access Denied", EFI_ACCESS_DENIED));
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"longname_x.bin", "one.ver"}));
  EXPECT_EQ(Os().ReadFile("zelmark\\longname_x.bin"), Long);
  ExpectNothingHeld();
}

TEST_F(LoseNothingOnUboot, APakNamedAsAnotherVersionFilesShortNameIsRefused) {
  const HeaderFields Long = InGroup("g1", "verylongpakname"), Short = InGroup("g2", "verylo~1");
  AddPak("p1", Long, {{"long.bin", {1}}});
  AddPak("p2", Short, {{"short.bin", {2}}});
  List("p1\np2\n");
  EXPECT_EQ(Run(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), Head() + Checking(Long) + kNoVer + Checking(Short) + kNoVer + "Processing long.bin\r\n" +
                           "ZelMark: InstallPaks: verylo~1.ver names another file by its short name: Access Denied\r\n" +
                           EndedBy("Access Denied", EFI_ACCESS_DENIED));
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"long.bin", "verylongpakname.ver"}));
  EXPECT_EQ(Version("verylongpakname"), VersionRecord(Long.Datecode, Long.Revision));
  ExpectNothingHeld();
}

// The new image takes the last free cluster; the version file then meets
// the full volume (measured on U-Boot: its FAT writer prints three lines and
// leaves the file empty). The next run reads no record and tries again.
TEST_F(LoseNothingOnUboot, AVersionFileWithoutRoomFailsTheRunEachTime) {
  const HeaderFields Old = InGroup("g", "big", "1.0"), New = InGroup("g", "big", "2.0");
  const Blob NewImage = SampleImage(8 * 2048 - 100, 5);
  AddPak("big", New, {{"big.bin", NewImage}});
  List("big\n");
  Os().WriteFile("zelmark\\big.bin", SampleImage(3 * 2048, 4));
  InstalledBefore(Old);
  LeaveFreeClusters(4);
  const std::string Full = "Processing big.bin\r\nError: no space left: 264\r\nError: writing contents\r\n"
                           "** Unable to write file /zelmark/big.ver **\r\n"
                           "ZelMark: InstallPaks: ImgVerFile->Write: Device Error\r\n" + EndedBy("Device Error", EFI_DEVICE_ERROR);

  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), Head() + Checking(New) + "Revision mismatch, will install\r\n" + Full);
  EXPECT_EQ(Os().ReadFile("zelmark\\big.bin"), NewImage);
  EXPECT_EQ(Os().ReadFile("zelmark\\big.ver"), Blob{});

  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), Head() + Checking(New) + "Can't read .ver file reinstalling\r\n" + Full);
  EXPECT_EQ(Os().ReadFile("zelmark\\big.bin"), NewImage);
  ExpectNothingHeld();

  // No free-space figure: nothing checked first; the version file's write failed.
  PAK_INSTALL_REPORT R = InstallReported();
  EXPECT_EQ(R.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(R.Step, PAK_INSTALL_VERSION_FILE);
  EXPECT_FALSE(R.HasFreeSpace);
  EXPECT_FALSE(R.HasRoom);
  EXPECT_EQ(R.ImagesTried, 1u);
}

}  // namespace
