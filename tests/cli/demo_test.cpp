// zelmark demo, disk build / extract and qemu: the newcomer's main command and
// the way to the real application on edk2 and U-Boot.
#include <sstream>

#include "tests/support/CliFixture.h"
#include "tests/support/Transcript.h"

namespace {

using namespace clitest;

class CliDemo : public CliTest {};

std::string SectionOf(const std::string &Out, const std::string &Title) {
  size_t Start = Out.find("== " + Title);
  if (Start == std::string::npos) return "";
  size_t End = Out.find("\n== ", Start + 1);
  return Out.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

TEST_F(CliDemo, InstallsOnceAndTheSecondRunInstallsNothing) {
  CliResult R = Cli({"demo", "--dir", "sample"});
  ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
  std::string Plan = SectionOf(R.Out, "2. The plan");
  EXPECT_NE(Plan.find("3 paks to install"), std::string::npos) << Plan;
  std::string First = SectionOf(R.Out, "3. The first run");
  EXPECT_NE(First.find("Processing nk.bin.lz"), std::string::npos) << First;
  EXPECT_NE(First.find("Setting install mode flags back to auto"), std::string::npos) << First;
  std::string Second = SectionOf(R.Out, "4. The second run");
  EXPECT_EQ(Second.find("Processing"), std::string::npos) << Second;
  EXPECT_NE(Second.find("Datecodes/revisions match, no install needed"), std::string::npos) << Second;
  EXPECT_NE(Second.find("exit status " + testsupport::ToolStatus(EFI_SUCCESS, "Success")), std::string::npos) << Second;
  EXPECT_EQ(R.Out.find("FAIL"), std::string::npos) << R.Out;

  // What was installed is the decompressed image, as the CLI's own decoder gives it.
  fs::path Image = Dir / "sample/image-part", Os = Dir / "sample/os-part";
  ASSERT_EQ(Cli({"lz", "decompress", "sample/image-part/Repository/paks/kernel/nk.bin.lz", "nk.bin"}).Code, 0);
  EXPECT_EQ(ReadBytes(Os / "zelmark/nk.bin"), ReadBytes(Dir / "nk.bin"));
  EXPECT_EQ(ReadBytes(Os / "zelmark/bootloader.bin"), ReadBytes(Image / "Repository/paks/boot/bootloader.bin"));
  EXPECT_EQ(ReadBytes(Image / "Repository/vendor/drivers/installflags"), std::vector<uint8_t>({0, 0, 0, 0}));
  EXPECT_EQ(Cli({"repo", "check", "sample/image-part"}).Code, 0);

  // A third run, through zelmark run, changes nothing either.
  auto Before = Snapshot(Os);
  CliResult Third = Cli({"run", "--image-part", "sample/image-part", "--os-part", "sample/os-part"});
  EXPECT_EQ(Third.Code, 0);
  EXPECT_EQ(Third.Out.find("Processing"), std::string::npos);
  EXPECT_EQ(Snapshot(Os), Before);
}

class CliDisk : public CliTest {};

TEST_F(CliDisk, BuildThenExtractGivesBackBothPartitions) {
  WriteBytes(Dir / "img/Repository/current", {1, 0, 0, 0, 0, 0, 0, 0});
  WriteBytes(Dir / "img/Repository/p/a.bin", Sample(70000, 1));
  WriteText(Dir / "img/Repository/p/Long Name With Case.dll", "x");
  WriteBytes(Dir / "os/zelmark/old.bin", Sample(5000, 2));
  WriteText(Dir / "app.efi", "not really an application");
  CliResult Built = Cli({"disk", "build", "--image-part", "img", "--os-part", "os", "--efi", "app.efi", "-o", "d.img"});
  ASSERT_EQ(Built.Code, 0) << Built.Err;
  EXPECT_EQ(fs::file_size(Dir / "d.img"), 64u << 20);

  CliResult Extracted = Cli({"disk", "extract", "d.img", "--image-part", "img2", "--os-part", "os2"});
  ASSERT_EQ(Extracted.Code, 0) << Extracted.Err;
  auto Image = Snapshot(Dir / "img");
  Image["EFI/"] = {};
  Image["EFI/BOOT/"] = {};
  // Without --arch, the boot file of the first architecture of zelmark's width.
  Image[sizeof(UINTN) == 4 ? "EFI/BOOT/BOOTARM.EFI" : "EFI/BOOT/BOOTAA64.EFI"] = ReadBytes(Dir / "app.efi");
  EXPECT_EQ(Snapshot(Dir / "img2"), Image);
  EXPECT_EQ(Snapshot(Dir / "os2"), Snapshot(Dir / "os"));

  // Targets that hold something are not overwritten.
  CliResult Again = Cli({"disk", "extract", "d.img", "--image-part", "img2", "--os-part", "os3"});
  EXPECT_EQ(Again.Code, 1);
  EXPECT_NE(Again.Err.find("exists and is not an empty directory"), std::string::npos) << Again.Err;
  EXPECT_FALSE(fs::exists(Dir / "os3"));
}

// Each architecture's firmware starts its own file from the ESP.
TEST_F(CliDisk, TheApplicationIsTheBootFileOfItsArchitecture) {
  fs::create_directories(Dir / "img");
  fs::create_directories(Dir / "os");
  WriteText(Dir / "app.efi", "x");
  const std::pair<const char *, const char *> Cases[] = {
      {"arm32", "BOOTARM.EFI"}, {"aarch64", "BOOTAA64.EFI"}, {"x64", "BOOTX64.EFI"}, {"ia32", "BOOTIA32.EFI"}};
  for (const auto &[Arch, File] : Cases) {
    fs::remove_all(Dir / "out");
    ASSERT_EQ(Cli({"disk", "build", "--arch", Arch, "--image-part", "img", "--os-part", "os", "--efi", "app.efi", "-o", "d.img"}).Code, 0)
        << Arch;
    ASSERT_EQ(Cli({"disk", "extract", "d.img", "--image-part", "out/img", "--os-part", "out/os"}).Code, 0) << Arch;
    auto Image = Snapshot(Dir / "out/img");
    EXPECT_EQ(Image.size(), 3u) << Arch;  // EFI/, EFI/BOOT/ and the file
    EXPECT_EQ(Image[std::string("EFI/BOOT/") + File], ReadBytes(Dir / "app.efi")) << Arch;
  }
  CliResult Bad = Cli({"disk", "build", "--arch", "mips", "--image-part", "img", "--os-part", "os", "--efi", "app.efi", "-o", "e.img"});
  EXPECT_EQ(Bad.Code, 2);
  EXPECT_NE(Bad.Err.find("unknown architecture 'mips'"), std::string::npos) << Bad.Err;
  EXPECT_FALSE(fs::exists(Dir / "e.img"));
}

TEST_F(CliDisk, AFailedBuildLeavesNoImage) {
  WriteBytes(Dir / "img/big.bin", std::vector<uint8_t>(21 << 20, 7));
  fs::create_directories(Dir / "os");
  WriteText(Dir / "app.efi", "x");
  WriteText(Dir / "d.img", "old");
  CliResult R = Cli({"disk", "build", "--image-part", "img", "--os-part", "os", "--efi", "app.efi", "-o", "d.img"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("do not fit"), std::string::npos) << R.Err;
  EXPECT_EQ(ReadText(Dir / "d.img"), "old");

  fs::remove(Dir / "img/big.bin");
  WriteText(Dir / "img/a.bin", "1");
  WriteText(Dir / "img/A.BIN", "2");
  R = Cli({"disk", "build", "--image-part", "img", "--os-part", "os", "--efi", "app.efi", "-o", "d.img"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("differ only in case"), std::string::npos) << R.Err;
  EXPECT_EQ(ReadText(Dir / "d.img"), "old");
  EXPECT_TRUE(LeftoverTemps().empty());
}

// The application the commands boot by default: the first architecture of
// zelmark's own width, ARM32 (32 bits) or AArch64 (64), and its firmware as
// the commands name them.
fs::path DefaultApplication() {
  return fs::path(ZELMARK_SOURCE_DIR) / (sizeof(UINTN) == 4 ? "build/uefi-arm32" : "build/uefi-aarch64") / "ZelmarkInstaller.efi";
}
std::string DefaultFirmwareTitle(const std::string &Firmware) {
  if (Firmware == "uboot") return sizeof(UINTN) == 4 ? "U-Boot (qemu_arm)" : "U-Boot (qemu_arm64)";
  return sizeof(UINTN) == 4 ? "edk2 (AAVMF32)" : "edk2 (AAVMF)";
}

// The real application: the demo's sample booted on edk2 and on U-Boot, each
// compared with the simulated runs on its own profile.
TEST_F(CliDemo, TheRealApplicationOnEdk2InstallsTheSame) {
  fs::path Efi = DefaultApplication();
  if (!fs::exists(Efi)) GTEST_SKIP() << Efi << " is not built (its uefi preset)";
  for (std::string Firmware : {"edk2", "uboot"}) {
    SCOPED_TRACE(Firmware);
    const std::string Sample = "sample-" + Firmware;
    CliResult R = Cli({"demo", "--qemu", "--firmware", Firmware, "--dir", Sample, "--timeout", "120"});
    ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
    std::string Boot = SectionOf(R.Out, "6. The real ZelmarkInstaller.efi");
    EXPECT_NE(Boot.find("on " + DefaultFirmwareTitle(Firmware)), std::string::npos) << Boot;
    EXPECT_NE(Boot.find("Processing nk.bin.lz"), std::string::npos) << Boot;
    EXPECT_NE(Boot.find("holds the same files and bytes"), std::string::npos) << Boot;

    // zelmark qemu on the disk the demo booted: everything is installed now.
    CliResult Again = Cli({"qemu", Sample + "/disk.img", "--firmware", Firmware, "--timeout", "120"});
    EXPECT_EQ(Again.Code, 0) << Again.Err;
    EXPECT_NE(Again.Out.find("Datecodes/revisions match, no install needed"), std::string::npos) << Again.Out;
    EXPECT_EQ(Again.Out.find("Processing"), std::string::npos) << Again.Out;
    EXPECT_NE(Again.Err.find(std::string("zelmark: exit status ") +
                             (sizeof(UINTN) == 4 ? "0x00000000 (Success)" : "0x0000000000000000 (Success)")),
              std::string::npos)
        << Again.Err;
  }
}

// --arch boots the other architecture of zelmark's width, on its own machine
// and firmware: IA32 on OVMF32 for the 32-bit zelmark, x64 on OVMF for host64.
TEST_F(CliDemo, TheOtherArchitectureOfThisWidthInstallsTheSame) {
  const std::string Arch = sizeof(UINTN) == 4 ? "ia32" : "x64";
  fs::path Efi = fs::path(ZELMARK_SOURCE_DIR) / ("build/uefi-" + Arch) / "ZelmarkInstaller.efi";
  if (!fs::exists(Efi)) GTEST_SKIP() << Efi << " is not built (the uefi-" << Arch << " preset)";
  CliResult R = Cli({"demo", "--qemu", "--arch", Arch, "--dir", "sample", "--timeout", "300"});
  ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
  std::string Boot = SectionOf(R.Out, "6. The real ZelmarkInstaller.efi");
  EXPECT_NE(Boot.find(sizeof(UINTN) == 4 ? "on edk2 (OVMF32)" : "on edk2 (OVMF)"), std::string::npos) << Boot;
  EXPECT_NE(Boot.find("Processing nk.bin.lz"), std::string::npos) << Boot;
  EXPECT_NE(Boot.find("holds the same files and bytes"), std::string::npos) << Boot;
  // The disk carries that architecture's boot file only.
  ASSERT_EQ(Cli({"disk", "extract", "sample/disk.img", "--image-part", "x/img", "--os-part", "x/os"}).Code, 0);
  EXPECT_EQ(ReadBytes(Dir / "x/img/EFI/BOOT" / (sizeof(UINTN) == 4 ? "BOOTIA32.EFI" : "BOOTX64.EFI")), ReadBytes(Efi));
  EXPECT_FALSE(fs::exists(Dir / "x/img/EFI/BOOT/BOOTARM.EFI"));
  EXPECT_FALSE(fs::exists(Dir / "x/img/EFI/BOOT/BOOTAA64.EFI"));
}

TEST_F(CliDisk, QemuReportsAFailingRunWithExitCodeOne) {
  fs::path Efi = DefaultApplication();
  if (!fs::exists(Efi)) GTEST_SKIP() << Efi << " is not built (its uefi preset)";
  // No volume labelled CEKERNEL: the application ends with Not Found.
  fs::create_directories(Dir / "img");
  fs::create_directories(Dir / "os");
  ASSERT_EQ(Cli({"disk", "build", "--image-part", "img", "--os-part", "os", "-o", "d.img"}).Code, 0);
  ASSERT_EQ(std::system(("mlabel -i " + (Dir / "d.img").string() + "@@" + std::to_string(43008 * 512) +
                         " ::OTHER >/dev/null 2>&1").c_str()),
            0);
  // U-Boot prints "## Application failed, r = 14" and its own lines after it.
  // The status in hex has the width of the default architecture's UINTN.
  for (std::string Firmware : {"edk2", "uboot"}) {
    SCOPED_TRACE(Firmware);
    CliResult R = Cli({"qemu", "d.img", "--firmware", Firmware, "--timeout", "120"});
    EXPECT_EQ(R.Code, 1) << R.Out << R.Err;
    EXPECT_NE(R.Out.find("ERROR: unable to locate OS partition (CEKERNEL)"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Out.find("EFI LOAD FAILED"), std::string::npos) << R.Out;
    EXPECT_NE(R.Err.find(std::string("zelmark: exit status ") +
                         (sizeof(UINTN) == 4 ? "0x8000000E (Not Found)" : "0x800000000000000E (Not Found)")),
              std::string::npos)
        << R.Err;
    // zelmark run prints the same console text, byte for byte, line ends included.
    CliResult Sim = Cli({"run", "--image-part", "img", "--os-part", "os", "--os-label", "OTHER", "--firmware", Firmware});
    EXPECT_EQ(Sim.Code, 1) << Sim.Err;
    EXPECT_EQ(Sim.Out, R.Out);
  }
}

}  // namespace
