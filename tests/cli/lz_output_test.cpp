// zelmark lz compress and decompress read IN whole (mapped, or straight into
// the product's buffer) and write OUT from the buffer they hold, leaving holes
// for zero blocks: OUT must still hold every byte, replace an older, longer
// OUT whole, and pipes, links and failures must come out right.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/CliFixture.h"

namespace {

using namespace clitest;

constexpr size_t kBlock = 4096;

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Data(Size);
  for (size_t I = 0; I < Size; I++) Data[I] = uint8_t(I * 31 + Seed + (I >> 9));
  return Data;
}

class CliLzOutput : public CliTest {};

TEST_F(CliLzOutput, ZeroBlocksAnywhereComeBackAsZeros) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Data;
  } Cases[] = {
      {"only zeros, whole blocks", std::vector<uint8_t>(8 * kBlock, 0)},
      {"only zeros, a partial last block", std::vector<uint8_t>(3 * kBlock + 100, 0)},
      {"data, then zero blocks to the end", {}},
      {"zero blocks, then data ending in a partial block", {}},
      {"zeros inside a block but no whole zero block", {}},
  };
  Cases[2].Data = Pattern(2 * kBlock, 1);
  Cases[2].Data.resize(6 * kBlock, 0);
  Cases[3].Data = std::vector<uint8_t>(5 * kBlock, 0);
  for (uint8_t B : Pattern(kBlock + 77, 2)) Cases[3].Data.push_back(B);
  Cases[4].Data = Pattern(3 * kBlock, 3);
  std::fill(Cases[4].Data.begin() + 100, Cases[4].Data.begin() + 100 + kBlock, 0);

  for (const Case &C : Cases) {
    WriteBytes(Dir / "in", C.Data);
    ASSERT_EQ(Cli({"lz", "compress", "in", "in.lz"}).Code, 0) << C.What;
    // An older, longer OUT: none of its bytes may survive in the holes or past the end.
    WriteBytes(Dir / "out", Pattern(C.Data.size() + 3 * kBlock, 9));
    CliResult Unpacked = Cli({"lz", "decompress", "in.lz", "out"});
    ASSERT_EQ(Unpacked.Code, 0) << C.What << "\n" << Unpacked.Err;
    EXPECT_EQ(ReadBytes(Dir / "out"), C.Data) << C.What;
  }
  EXPECT_TRUE(LeftoverTemps().empty());
}

// Runs a shell command line in Dir with the zelmark binary as $Z.
CliResult Shell(const fs::path &Dir, const std::string &Line) {
  zelmark::ProcessOptions Options;
  Options.WorkDir = Dir;
  Options.SeparateErrors = true;
  zelmark::ProcessResult P = zelmark::RunProcess({"/bin/sh", "-c", "Z='" + Binary().string() + "'; " + Line}, Options);
  return {P.ExitCode, P.Output, P.Errors};
}

TEST_F(CliLzOutput, PipesInAndOut) {
  const std::vector<uint8_t> Data = Sample(300000, 5);
  WriteBytes(Dir / "in", Data);
  // IN from a pipe: nothing to map, so it is read as it comes.
  CliResult Packed = Shell(Dir, "cat in | \"$Z\" lz compress /dev/stdin piped.lz");
  ASSERT_EQ(Packed.Code, 0) << Packed.Err;
  ASSERT_EQ(Cli({"lz", "compress", "in", "in.lz"}).Code, 0);
  EXPECT_EQ(ReadBytes(Dir / "piped.lz"), ReadBytes(Dir / "in.lz")) << "the same container as from the file";

  CliResult Unpacked = Shell(Dir, "cat in.lz | \"$Z\" lz decompress /dev/stdin from-pipe");
  ASSERT_EQ(Unpacked.Code, 0) << Unpacked.Err;
  EXPECT_EQ(ReadBytes(Dir / "from-pipe"), Data);

  // OUT a named pipe: written into, and still a pipe afterwards.
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
  CliResult Into = Shell(Dir, "\"$Z\" lz decompress in.lz fifo & timeout 60 cat fifo >got; wait $!");
  ASSERT_EQ(Into.Code, 0) << Into.Err;
  EXPECT_EQ(ReadBytes(Dir / "got"), Data);
  struct stat Info;
  ASSERT_EQ(lstat((Dir / "fifo").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISFIFO(Info.st_mode)) << "the pipe was replaced by a file";

  // A pipe that brings a broken container: the installer's refusal, not a crash.
  CliResult Broken = Shell(Dir, "head -c 12 in.lz | \"$Z\" lz decompress /dev/stdin never");
  EXPECT_EQ(Broken.Code, 1);
  EXPECT_NE(Broken.Err.find("Invalid Parameter"), std::string::npos) << Broken.Err;
  EXPECT_FALSE(fs::exists(Dir / "never"));
  EXPECT_TRUE(LeftoverTemps().empty());
}

TEST_F(CliLzOutput, ALinkedOutKeepsItsLinkAndTheFileItsMode) {
  const std::vector<uint8_t> Data = Sample(70000, 6);
  WriteBytes(Dir / "in", Data);
  ASSERT_EQ(Cli({"lz", "compress", "in", "in.lz"}).Code, 0);
  WriteText(Dir / "real/out", "older");
  fs::permissions(Dir / "real/out", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real/out", Dir / "link");
  ASSERT_EQ(Cli({"lz", "decompress", "in.lz", "link"}).Code, 0);
  EXPECT_TRUE(fs::is_symlink(Dir / "link"));
  EXPECT_EQ(ReadBytes(Dir / "real/out"), Data);
  EXPECT_EQ(fs::status(Dir / "real/out").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // compress the same way
  ASSERT_EQ(Cli({"lz", "compress", "in", "link"}).Code, 0);
  EXPECT_TRUE(fs::is_symlink(Dir / "link"));
  EXPECT_EQ(ReadBytes(Dir / "real/out"), ReadBytes(Dir / "in.lz"));
  EXPECT_TRUE(LeftoverTemps().empty());
}

TEST_F(CliLzOutput, UnreadableInOrUnwritableOutFailsAndTouchesNothing) {
  WriteBytes(Dir / "in", Sample(20000, 7));
  ASSERT_EQ(Cli({"lz", "compress", "in", "in.lz"}).Code, 0);
  fs::create_directories(Dir / "adir");
  WriteText(Dir / "adir/kept", "kept");
  struct Case {
    std::vector<std::string> Args;
    const char *Reason;
  } Cases[] = {
      {{"lz", "compress", "absent", "out"}, "absent: No such file or directory"},
      {{"lz", "decompress", "absent.lz", "out"}, "absent.lz: No such file or directory"},
      {{"lz", "compress", "adir", "out"}, "adir: is a directory"},
      {{"lz", "decompress", "adir", "out"}, "adir: is a directory"},
      {{"lz", "compress", "in", "nodir/out"}, "nodir: no such directory"},
      {{"lz", "decompress", "in.lz", "nodir/out"}, "nodir: no such directory"},
      {{"lz", "compress", "in", "adir"}, "adir: is a directory"},
      {{"lz", "decompress", "in.lz", "adir"}, "adir: is a directory"},
  };
  auto Before = Snapshot(Dir);
  for (const Case &C : Cases) {
    CliResult R = Cli(C.Args);
    EXPECT_EQ(R.Code, 1) << C.Args[1] << " " << C.Args[2] << " " << C.Args[3] << "\n" << R.Err;
    EXPECT_NE(R.Err.find(C.Reason), std::string::npos) << R.Err;
  }
  EXPECT_EQ(Snapshot(Dir), Before);
}

}  // namespace
