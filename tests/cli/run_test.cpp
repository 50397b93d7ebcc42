// zelmark run's replay options: statistics, a failing call, a power cut.
#include "tests/support/CliFixture.h"
#include "tests/support/Transcript.h"

namespace {

using clitest::CliResult;
namespace fs = std::filesystem;

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("zelmark-cli-run-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "os");
    // One pak with two images, as the authoring commands make it.
    Must({"repo", "init", "img"});
    Must({"pak", "create", "img/Repository/p", "--group", "g", "--name", "n", "--revision", "1.0", "--datecode", "0123456789ABCDEF"});
    Must({"flags", "set", "img", "p", "auto"});
    Must({"repo", "list", "img", "1", "p"});
    clitest::WriteBytes(Dir / "img/Repository/p/a.bin", std::vector<uint8_t>(5000, 0xA5));
    clitest::WriteBytes(Dir / "img/Repository/p/b.dll", std::vector<uint8_t>(300, 0x5A));
  }
  void TearDown() override { fs::remove_all(Dir); }
  CliResult Cli(std::vector<std::string> Args) { return clitest::RunCli(Args, Dir); }
  void Must(const std::vector<std::string> &Args) {
    CliResult R = Cli(Args);
    ASSERT_EQ(R.Code, 0) << Args[0] << " " << Args[1] << ": " << R.Err;
  }
  CliResult Run(std::vector<std::string> More = {}) {
    std::vector<std::string> Args = {"run", "--image-part", "img", "--os-part", "os"};
    Args.insert(Args.end(), More.begin(), More.end());
    return Cli(Args);
  }
  static uint64_t Stat(const std::string &Err, const std::string &Name) {
    size_t At = Err.find(Name + ": ");
    return At == std::string::npos ? 0 : std::stoull(Err.substr(At + Name.size() + 2));
  }
  fs::path Dir;
};

TEST_F(CliRun, StatsComeBeforeTheExitStatus) {
  CliResult R = Run({"--stats"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_GT(Stat(R.Err, "firmware calls"), 50u);
  // zelmark, two images and the version file: created, written, closed.
  EXPECT_GE(Stat(R.Err, "volume changes"), 7u);
  EXPECT_GE(Stat(R.Err, "peak pool bytes"), 5000u);
  EXPECT_LT(R.Err.find("peak pool bytes"), R.Err.find("zelmark: exit status " + testsupport::ToolStatus(EFI_SUCCESS, "Success")));
  EXPECT_EQ(clitest::ReadBytes(Dir / "os/zelmark/a.bin"), std::vector<uint8_t>(5000, 0xA5));
  // Up to date now: nothing changes.
  R = Run({"--stats"});
  EXPECT_EQ(Stat(R.Err, "volume changes"), 0u);
}

// The console's CR LF line ends become LF, as the QEMU transcripts show them;
// --crlf keeps the installer's bytes. Nothing else differs.
TEST_F(CliRun, ConsoleLinesEndInLfAsUnderQemuOrInCrLfWhenAsked) {
  CliResult Lf = Run();
  ASSERT_EQ(Lf.Code, 0) << Lf.Err;
  fs::remove_all(Dir / "os");
  fs::create_directories(Dir / "os");
  CliResult CrLf = Run({"--crlf"});
  ASSERT_EQ(CrLf.Code, 0) << CrLf.Err;
  EXPECT_EQ(Lf.Out.find('\r'), std::string::npos) << Lf.Out;
  EXPECT_NE(Lf.Out.find("Processing b.dll\n"), std::string::npos) << Lf.Out;
  std::string Lines;
  for (char C : Lf.Out) Lines += C == '\n' ? std::string("\r\n") : std::string(1, C);
  EXPECT_EQ(CrLf.Out, Lines);
  EXPECT_GT(std::count(CrLf.Out.begin(), CrLf.Out.end(), '\n'), 3);
}

TEST_F(CliRun, FailCallPicksAFittingFailureOrTheGivenOne) {
  // Call 1 asks for the debug-mask protocol, call 2 prints the banner, call 3
  // asks for the loaded image.
  CliResult R = Run({"--fail-call", "3"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Out.find("Zelmark:ZelmarkInstallerEntryPoint: GetImagePartHandle ErrorUnsupported\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Err.find("zelmark: firmware call 3 (HandleProtocol) fails with " +
                       testsupport::ToolStatus(EFI_UNSUPPORTED, "Unsupported")),
            std::string::npos)
      << R.Err;
  // A status in hex has the width's error bit: 0x80000007, or 0x8000000000000007 with 64 bits.
  for (const std::string &Status : {std::string("3:Device Error"), "3:0x" + testsupport::StatusHex(EFI_DEVICE_ERROR)}) {
    R = Run({"--fail-call", Status});
    EXPECT_EQ(R.Code, 1);
    EXPECT_NE(R.Out.find("GetImagePartHandle ErrorDevice Error\n"), std::string::npos) << Status << R.Out;
    EXPECT_NE(R.Err.find("zelmark: exit status " + testsupport::ToolStatus(EFI_DEVICE_ERROR, "Device Error")), std::string::npos)
        << R.Err;
  }
  EXPECT_FALSE(fs::exists(Dir / "os/zelmark"));
}

TEST_F(CliRun, CutAtStopsTheRunAndKeepsOnlyWhatReachedTheDisk) {
  uint64_t Changes = Stat(Run({"--stats"}).Err, "volume changes");
  fs::remove_all(Dir / "os");
  fs::create_directories(Dir / "os");
  // A power cut right after the first image was created: it is on disk, empty.
  CliResult R = Run({"--cut-at", "2"});
  EXPECT_EQ(R.Code, 3) << R.Err;
  EXPECT_NE(R.Err.find("zelmark: power cut after volume change 2"), std::string::npos) << R.Err;
  EXPECT_TRUE(fs::is_directory(Dir / "os/zelmark"));
  EXPECT_FALSE(fs::exists(Dir / "os/zelmark/n.ver"));
  // The next boot repeats the install.
  R = Run();
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(clitest::ReadBytes(Dir / "os/zelmark/b.dll"), std::vector<uint8_t>(300, 0x5A));
  EXPECT_TRUE(fs::exists(Dir / "os/zelmark/n.ver"));
  // Past the last change there is nothing to cut.
  R = Run({"--cut-at", std::to_string(Changes + 1)});
  EXPECT_EQ(R.Code, 0);
  EXPECT_NE(R.Err.find("no cut"), std::string::npos) << R.Err;
}

TEST_F(CliRun, BadReplayArgumentsAreRefused) {
  // One hex digit more than UINTN holds: 0x1FFFFFFFF with 32 bits.
  const std::string TooWide = "2:0x1" + std::string(2 * sizeof(UINTN), 'F');
  const std::vector<std::vector<std::string>> Cases = {
      {"--fail-call", "0"},           {"--fail-call", "x"},    {"--fail-call", "2:Bogus"}, {"--fail-call", TooWide},
      {"--fail-call", "999999"},      {"--cut-at", "0"},       {"--cut-at"},               {"--partition-size", "0"},
  };
  for (const auto &Case : Cases) {
    CliResult R = Run(Case);
    EXPECT_EQ(R.Code, 2) << Case[0] << " " << (Case.size() > 1 ? Case[1] : "");
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
}

TEST_F(CliRun, ATreeLargerThanThePartitionIsRefused) {
  clitest::WriteBytes(Dir / "img/Repository/p/big.bin", std::vector<uint8_t>(3 << 20, 1));
  CliResult R = Run({"--partition-size", "2"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("more than the volume's"), std::string::npos) << R.Err;
  EXPECT_EQ(Run({"--partition-size", "8"}).Code, 0);
}

}  // namespace
