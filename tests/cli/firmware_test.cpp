// zelmark run --firmware: the firmware family the simulated device boots.
#include "tests/support/CliFixture.h"

namespace {

using clitest::CliResult;
namespace fs = std::filesystem;

// Compares runs of the simulated installer by exit code, printed text and the files they leave.
// SetUp builds one image partition with the CLI's own commands, plus empty OS directories. Run
// then installs into the OS directory it is given, with extra arguments appended last. The tests
// share nothing but the directory layout, since the process id and test name make up the path.
class CliFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("zelmark-cli-firmware-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by a killed run could carry this name.
    fs::remove_all(Dir);
    for (const char *Os : {"os1", "os2", "os3"}) fs::create_directories(Dir / Os);
    for (std::vector<std::string> Args : std::vector<std::vector<std::string>>{
             {"repo", "init", "img"},
             {"pak", "create", "img/Repository/p", "--group", "g", "--name", "n", "--revision", "1.0", "--datecode", "0123456789ABCDEF"},
             {"flags", "set", "img", "p", "auto"},
             {"repo", "list", "img", "1", "p"}}) {
      CliResult R = clitest::RunCli(Args, Dir);
      ASSERT_EQ(R.Code, 0) << Args[0] << ": " << R.Err;
    }
    clitest::WriteBytes(Dir / "img/Repository/p/a.bin", std::vector<uint8_t>(5000, 0xA5));
  }
  void TearDown() override { fs::remove_all(Dir); }
  CliResult Run(const std::string &Os, std::vector<std::string> More = {}) {
    std::vector<std::string> Args = {"run", "--image-part", "img", "--os-part", Os};
    Args.insert(Args.end(), More.begin(), More.end());
    return clitest::RunCli(Args, Dir);
  }
  fs::path Dir;
};

TEST_F(CliFirmware, Edk2IsTheDefaultAndUbootInstallsAlike) {
  CliResult Default = Run("os1");
  // A fresh OS directory is needed: os1 now holds the version file, so a second run there would
  // install nothing and print another transcript.
  CliResult Edk2 = Run("os2", {"--firmware", "edk2"});
  EXPECT_EQ(Edk2.Code, Default.Code);
  EXPECT_EQ(Edk2.Out, Default.Out);
  EXPECT_EQ(Edk2.Err, Default.Err);
  EXPECT_EQ(clitest::Snapshot(Dir / "os2"), clitest::Snapshot(Dir / "os1"));
  // U-Boot reports no labels; the installer reads CEKERNEL from the FAT and
  // installs the same files with the same transcript.
  CliResult Uboot = Run("os3", {"--firmware", "uboot"});
  EXPECT_EQ(Uboot.Code, 0) << Uboot.Err;
  EXPECT_EQ(Uboot.Out, Default.Out);
  // In all of UINTN's digits.
  EXPECT_NE(Uboot.Err.find(sizeof(UINTN) == 4 ? "zelmark: exit status 0x00000000 (Success)"
                                              : "zelmark: exit status 0x0000000000000000 (Success)"),
            std::string::npos)
      << Uboot.Err;
  EXPECT_EQ(clitest::Snapshot(Dir / "os3"), clitest::Snapshot(Dir / "os1"));
}

TEST_F(CliFirmware, UnknownFamilyIsAUsageError) {
  CliResult R = Run("os1", {"--firmware", "uefi"});
  // Code 2 marks a bad command line; a run that starts and fails gives 1.
  EXPECT_EQ(R.Code, 2);
  EXPECT_NE(R.Err.find("--firmware wants edk2 or uboot, got 'uefi'"), std::string::npos) << R.Err;
}

}  // namespace
