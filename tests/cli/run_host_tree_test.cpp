// zelmark run and the host directories behind its volumes: what it leaves
// alone, the trees it refuses, read-only files.
#include <sys/stat.h>

#include "tests/support/CliFixture.h"

namespace {

using clitest::CliResult;
namespace fs = std::filesystem;
using Identities = std::map<std::string, std::pair<ino_t, int64_t>>;

// Checks what zelmark run does to the host directories that stand for its volumes. SetUp builds a
// repository with two paks, p and q, and an empty OS directory; the tests run the installer, raise
// a pak's revision to make an update due, and run it again. Ids taken before and after a run show
// which entries were touched, even where the bytes stayed the same. Refused trees and labels must
// leave all of these identities as they were.
class CliRunHostTree : public clitest::CliTest {
 protected:
  void SetUp() override {
    clitest::CliTest::SetUp();
    fs::create_directories(Dir / "os");
    Must({"repo", "init", "img"});
    for (const char *Pak : {"p", "q"}) {
      Pak_(Pak, "1.0");
      Must({"flags", "set", "img", Pak, "auto"});
      // The seed is the pak's letter, so a test can rebuild the expected bytes, as with
      // Sample(5000, 'q') for q.bin.
      clitest::WriteBytes(Dir / "img/Repository" / Pak / (std::string(Pak) + ".bin"), Sample(5000, Pak[0]));
      clitest::WriteBytes(Dir / "img/Repository" / Pak / (std::string(Pak) + "2.dll"), Sample(300, Pak[0] + 1));
    }
    Must({"repo", "list", "img", "1", "p", "q"});
  }
  // Called again with another revision, it makes an update due: the datecode stays the same, so
  // the revision alone decides.
  void Pak_(const std::string &Pak, const std::string &Revision) {
    Must({"pak", "create", "img/Repository/" + Pak, "--group", "g", "--name", Pak, "--revision", Revision, "--datecode",
          "0123456789ABCDEF"});
  }
  // Returns void because ASSERT_EQ needs that; the message names the first two arguments, so Args
  // should hold at least a command and its verb.
  void Must(const std::vector<std::string> &Args) {
    CliResult R = Cli(Args);
    ASSERT_EQ(R.Code, 0) << Args[0] << " " << Args[1] << ": " << R.Err;
  }
  CliResult Run(std::vector<std::string> More = {}) {
    std::vector<std::string> Args = {"run", "--image-part", "img", "--os-part", "os"};
    Args.insert(Args.end(), More.begin(), More.end());
    return Cli(Args);
  }
  // Inode and modification time of every entry: what a rewrite or a touch changes.
  Identities Ids() {
    Identities Out;
    for (auto &E : fs::recursive_directory_iterator(Dir)) {
      struct stat St {};
      ::stat(E.path().c_str(), &St);
      // Replacing a file by another gives a new inode, writing in place a new time; nanoseconds
      // keep two quick runs apart.
      Out[fs::relative(E.path(), Dir).string()] = {St.st_ino, int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec};
    }
    return Out;
  }
  static int Lines(const std::string &Text) { return int(std::count(Text.begin(), Text.end(), '\n')); }
};

TEST_F(CliRunHostTree, ARunChangesOnlyWhatItInstalls) {
  CliResult R = Run();
  ASSERT_EQ(R.Code, 0) << R.Err;
  Identities Installed = Ids();
  R = Run();
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(Ids(), Installed) << "an up-to-date run touches nothing";

  // A new revision of q: q's images and version file are written again, nothing else.
  Pak_("q", "2.0");
  Identities Before = Ids();
  R = Run();
  ASSERT_EQ(R.Code, 0) << R.Err;
  Identities After = Ids();
  std::set<std::string> Changed;
  // After[Path] adds an empty entry for a path that is gone, so a removal counts as a change.
  // After then holds all paths of Before, and the size check below finds added ones.
  for (const auto &[Path, Id] : Before)
    if (After[Path] != Id) Changed.insert(Path);
  // The directory itself is listed because its modification time moves when entries in it are
  // created, removed or renamed.
  EXPECT_EQ(Changed, (std::set<std::string>{"os/zelmark", "os/zelmark/q.bin", "os/zelmark/q.ver", "os/zelmark/q2.dll"}));
  EXPECT_EQ(After.size(), Before.size());
  EXPECT_EQ(clitest::ReadBytes(Dir / "os/zelmark/q.bin"), Sample(5000, 'q'));
}

TEST_F(CliRunHostTree, TreesAndLabelsFatCannotHoldAreRefusedBeforeLoading) {
  struct Case {
    std::string Put;  // a file added to the tree, or "" for none
    std::vector<std::string> Options;
    int Code;
    std::string Says;
  };
  // The order matters: the second row leaves longname_x.bin behind, and the third clashes with its
  // alias. The labels have 12 and 15 characters against a limit of 11; a bad option exits with 2,
  // a bad tree with 1.
  const std::vector<Case> Cases = {
      {"img/Repository/p/P.BIN", {}, 1, "img: FAT cannot hold this tree: Repository/p/P.BIN and p.bin: names equal but for case"},
      {"os/zelmark/longname_x.bin", {}, 0, ""},
      {"os/zelmark/longna~1.bin", {}, 1, "os: FAT cannot hold this tree: zelmark/longna~1.bin: the 8.3 alias FAT gives longname_x.bin"},
      {"", {"--os-label", "CEKERNELPART"}, 2, "--os-label 'CEKERNELPART' is longer than the 11 characters of a FAT label"},
      {"", {"--image-label", "IMAGES_AND_MORE"}, 2, "--image-label 'IMAGES_AND_MORE' is longer than the 11 characters of a FAT label"},
  };
  for (const Case &C : Cases) {
    if (!C.Put.empty()) clitest::WriteText(Dir / C.Put, "x");
    Identities Before = Ids();
    CliResult R = Run(C.Options);
    // A row with code 0 is set-up for the next one: going on here also skips the removal below, so
    // its file stays.
    if (C.Code == 0) continue;
    EXPECT_EQ(R.Code, C.Code) << C.Says << R.Err;
    EXPECT_EQ(R.Err, "zelmark run: " + C.Says + "\n");
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(Ids(), Before) << C.Says;
    // Otherwise this file would have the following rows refused for the wrong reason.
    if (!C.Put.empty()) fs::remove(Dir / C.Put);
  }
  // FAT drops a label's trailing blanks: the installer finds "CEKERNEL".
  CliResult R = Run({"--os-label", "CEKERNEL   "});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(fs::exists(Dir / "os/zelmark/p.ver"));
}

// A read-only image (by its mode, or by --read-only) refuses its update as on
// edk2; the host file keeps its bytes and mode.
TEST_F(CliRunHostTree, ReadOnlyFilesAreRefusedAsTheFirmwareRefusesThem) {
  ASSERT_EQ(Run().Code, 0);
  Pak_("p", "2.0");
  // The option comes first, while the file is still writable; the mode change stays in force. The
  // refused update remains due, so the second pass meets it again.
  for (bool ByMode : {false, true}) {
    fs::path Image = Dir / "os/zelmark/p.bin";
    if (ByMode) fs::permissions(Image, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    auto Mode = fs::status(Image).permissions();
    Identities Before = Ids();
    CliResult R = ByMode ? Run() : Run({"--read-only", "os/zelmark/p.bin"});
    EXPECT_EQ(R.Code, 1) << R.Err;
    EXPECT_NE(R.Out.find("ZelMark: CopyFile: OpenFsPathDir: Access Denied\n"), std::string::npos) << R.Out;
    EXPECT_EQ(Ids()["os/zelmark/p.bin"], Before["os/zelmark/p.bin"]);
    EXPECT_EQ(fs::status(Image).permissions(), Mode);
    EXPECT_EQ(clitest::ReadBytes(Image), Sample(5000, 'p'));
  }
  // A path that does not exist is an error too, reported in a single line.
  CliResult R = Run({"--read-only", "img/no-such-file"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(Lines(R.Err), 1) << R.Err;
}

}  // namespace
