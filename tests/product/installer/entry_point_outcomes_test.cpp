// The install run's outcomes that need no repository content.
#include "installer/ZelmarkInstaller.h"

#include "tests/support/SimFixture.h"

namespace {

using hostfw::Service;

constexpr char kBanner[] = "Zelmark Installer, with updates to copy to OS partition\r\n";
constexpr char kSearching[] = "Searching for OS partition: CEKERNEL\r\n";

class InstallRun : public SimTest {
 protected:
  EFI_STATUS Run() {
    Image = Fw.CreateImage(ImagePart);
    return ZelmarkInstallerEntryPoint(Image, Fw.SystemTable());
  }
};

TEST_F(InstallRun, NoRepositoryIsNothingToInstall) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), std::string(kBanner) + kSearching + "Zelmark install complete (or not needed)\r\n");
  EXPECT_FALSE(Fw.View(OsPart).Exists("zelmark"));
  ExpectNothingHeld();
}

// One simulated firmware at a time, so this one stands outside the fixture.
TEST(InstallRunWithoutOsPartition, EndsWithTheSearchStatus) {
  hostfw::Firmware Other;
  int Drive = Other.AddDrive();
  EFI_HANDLE Images = Other.AddVolume(Drive, u"IMAGES");
  Other.AddVolume(Drive, u"cekernel");
  Other.View(Images).WriteFile("Repository/current", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
  EFI_HANDLE OtherImage = Other.CreateImage(Images);
  EXPECT_EQ(ZelmarkInstallerEntryPoint(OtherImage, Other.SystemTable()), EFI_NOT_FOUND);
  EXPECT_EQ(Other.ConsoleUtf8(), std::string(kBanner) + kSearching +
                                     "ZelmarkInstaller: ERROR: unable to locate OS partition (CEKERNEL)\r\n"
                                     "Ensure that the filesystem label is correct and the filesystem exists\r\n\r\n");
  // The repository is never read.
  for (const hostfw::CallRecord &Call : Other.Calls()) EXPECT_NE(Call.Path, u"Repository\\current");
  EXPECT_EQ(Other.OpenFileHandles(), 0u);
  EXPECT_EQ(Other.LivePoolBlocks(), 0u);
}

TEST_F(InstallRun, ImagePartitionUnknownEndsAtOnce) {
  // The library asks for the debug-mask protocol first; the loaded image is the second lookup.
  Fw.FailNth(Service::HandleProtocol, 2, EFI_UNSUPPORTED);
  EXPECT_EQ(Run(), EFI_UNSUPPORTED);
  EXPECT_EQ(Console(), std::string(kBanner) + "Zelmark:ZelmarkInstallerEntryPoint: GetImagePartHandle ErrorUnsupported\r\n");
  ExpectNothingHeld();
}

TEST_F(InstallRun, RepositoryFailureOtherThanNotFoundIsAnError) {
  Fw.View(ImagePart).WriteFile("Repository/current", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
  Fw.FailOnPath(Service::Open, u"Repository\\current", EFI_DEVICE_ERROR);
  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), std::string(kBanner) + kSearching + "Zelmark Error: Device Error (80000007)\r\n");
  ExpectNothingHeld();
}

}  // namespace
