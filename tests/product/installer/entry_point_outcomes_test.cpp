// The entry point's outcomes that need no repository content.
#include "installer/ZelmarkInstaller.h"

#include "tests/support/SimFixture.h"
#include "tests/support/Transcript.h"

namespace {

using hostfw::Service;
using testsupport::ErrorLine;
using testsupport::kBanner;
using testsupport::kComplete;
using testsupport::kSearching;

// Calls the installer's entry point on simulated firmware and checks the returned status, the
// exact console text and that nothing stays held. The fixture's Run creates an image handle on the
// image partition and enters the installer once, so files and faults have to be in place before
// it. The one test without the fixture builds its own device and looks at the recorded firmware
// calls as well.
class InstallRun : public SimTest {
 protected:
  EFI_STATUS Run() {
    Image = Fw.CreateImage(ImagePart);
    return ZelmarkInstallerEntryPoint(Image, Fw.SystemTable());
  }
};

// A missing Repository gives EFI_NOT_FOUND when its list is read, and the entry point turns that
// into success. The OS partition must stay untouched.
TEST_F(InstallRun, NoRepositoryIsNothingToInstall) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), std::string(kBanner) + kSearching + kComplete);
  EXPECT_FALSE(Fw.View(OsPart).Exists("zelmark"));
  ExpectNothingHeld();
}

// One simulated firmware at a time, so this one stands outside the fixture.
TEST(InstallRunWithoutOsPartition, EndsWithTheSearchStatus) {
  zelmark::DeviceLayout Layout = zelmark::DeviceLayout::Empty();
  // Given in lower case, while the expected message shows the label in upper case.
  Layout.OsLabel = "cekernel";
  zelmark::SimulatedDevice Device(Layout);
  hostfw::Firmware &Other = Device.Firmware();
  // The number file exists, so a run that went on to the repository would leave an Open of it in
  // the call records.
  Other.View(Device.ImagePartition()).WriteFile("Repository/current", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Device.Run(), EFI_NOT_FOUND);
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
  // The eight bytes select list 1, which is not written because the fault on this file ends the
  // run first.
  Fw.View(ImagePart).WriteFile("Repository/current", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
  Fw.FailOnPath(Service::Open, u"Repository\\current", EFI_DEVICE_ERROR);
  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), std::string(kBanner) + kSearching + ErrorLine("Device Error", EFI_DEVICE_ERROR));
  ExpectNothingHeld();
}

}  // namespace
