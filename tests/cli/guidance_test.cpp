// What the tools tell a repository's author beyond the installer's refusals:
// a pak that the installer would skip for want of its flags directory, images
// it would never copy, paks without images, and the version files it leaves.
#include "tests/support/CliFixture.h"
#include "tools/zelmark/VersionRecord.h"

namespace {

using namespace clitest;

// Follows a repository's author through creating, listing, checking and planning paks, and checks
// that the advice printed on the way is true. The tests act on the advice as well as matching its
// text: they make the missing flags directory or run the suggested command, then check again.
// State passes between commands only through files under Dir, so the order of the calls within a
// test matters.
class CliGuidance : public CliTest {};

TEST_F(CliGuidance, PakCreateAndRepoListLeaveAPakTheInstallerInstalls) {
  ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
  CliResult Made = Cli({"pak", "create", "img/Repository/paks/a", "--group", "g", "--name", "a", "--revision", "1", "--datecode",
                        "0000000000000001"});
  ASSERT_EQ(Made.Code, 0) << Made.Err;
  EXPECT_NE(Made.Err.find("the installer skips the pak until its flags directory Repository/g/a exists; zelmark repo list makes it"),
            std::string::npos)
      << Made.Err;
  WriteBytes(Dir / "img/Repository/paks/a/a.bin", Sample(3000, 1));
  CliResult Listed = Cli({"repo", "list", "img", "1", "paks\\a"});
  ASSERT_EQ(Listed.Code, 0) << Listed.Err;
  EXPECT_NE(Listed.Out.find("made the flags directory of g\\a (install mode auto)"), std::string::npos) << Listed.Out;
  EXPECT_TRUE(fs::is_directory(Dir / "img/Repository/g/a"));
  CliResult Checked = Cli({"repo", "check", "img"});
  EXPECT_EQ(Checked.Code, 0) << Checked.Out;
  fs::create_directories(Dir / "os");
  CliResult Plan = Cli({"plan", "--image-part", "img", "--os-part", "os"});
  // The OS directory is empty, so the pak is installed for lack of a version file. A pak still
  // without its flags directory would have been skipped.
  EXPECT_EQ(PlanVerdict(Plan.Out, "g\\a"), "install: No .ver file found, reinstalling") << Plan.Out;

  // Listing again keeps the directory as it is; a pak created once its
  // flags directory exists gets no note.
  ASSERT_EQ(Cli({"flags", "set", "img", "paks\\a", "force"}).Code, 0);
  // The mode was changed to force just before, so that the stored value shows whether listing
  // again rewrites the flags: they must still read 2, low byte first, and not the 0 of auto.
  CliResult Again = Cli({"repo", "list", "img", "1", "paks\\a"});
  EXPECT_EQ(Again.Out.find("made the flags directory"), std::string::npos) << Again.Out;
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/g/a/installflags"), std::vector<uint8_t>({2, 0, 0, 0}));
  // The flags directory follows the group and name in the header, g and a, and not the pak's own
  // path paks/a. Keeping both names is what lets this second header find the directory already
  // there.
  CliResult Remade = Cli({"pak", "create", "img/Repository/paks/a", "--group", "g", "--name", "a", "--revision", "2", "--datecode",
                          "0000000000000002"});
  EXPECT_EQ(Remade.Err, "");

  // Without it, repo check names the command that makes it, and that command works.
  fs::remove_all(Dir / "img/Repository/g");
  // The list still names the pak and its header is intact, so the missing flags directory is the
  // one thing left to report.
  Checked = Cli({"repo", "check", "img"});
  EXPECT_EQ(Checked.Code, 1);
  // The quotes are part of the expected text: in a POSIX shell an unquoted paks\a would reach the
  // command as paksa.
  const std::string Fix = "fix: zelmark flags set img 'paks\\a' auto";
  EXPECT_NE(Checked.Out.find(Fix), std::string::npos) << Checked.Out;
  ASSERT_EQ(Cli({"flags", "set", "img", "paks\\a", "auto"}).Code, 0);
  EXPECT_EQ(Cli({"repo", "check", "img"}).Code, 0);
}

TEST_F(CliGuidance, ImagesInSubdirectoriesAndPaksWithoutImagesAreNamed) {
  ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
  ASSERT_TRUE(MakePak(Dir / "img", {"p", "g", "p", "1", "0000000000000001"}));
  ASSERT_TRUE(MakePak(Dir / "img", {"q", "g", "q", "1", "0000000000000001"}));
  WriteBytes(Dir / "img/Repository/p/a.bin", Sample(3000, 1));
  // One image is nested beside a valid one, so p has something to install and is reported for
  // b.dll alone. The text file next to it has no image extension and must not add to the count of
  // 2 problems.
  WriteBytes(Dir / "img/Repository/p/sub/b.dll", Sample(3000, 2));
  WriteText(Dir / "img/Repository/p/sub/notes.txt", "not an image");
  WriteText(Dir / "img/Repository/q/readme.txt", "no image in this pak");
  ASSERT_EQ(Cli({"repo", "list", "img", "1", "p", "q"}).Code, 0);

  CliResult Checked = Cli({"repo", "check", "img"});
  EXPECT_EQ(Checked.Code, 1);
  EXPECT_NE(Checked.Out.find("line 1 \"p\": sub/b.dll: in a subdirectory of the pak, which the installer does not copy from; "
                             "fix: move it into the pak directory itself"),
            std::string::npos)
      << Checked.Out;
  EXPECT_EQ(Checked.Out.find("notes.txt"), std::string::npos) << Checked.Out;
  EXPECT_NE(Checked.Out.find("line 2 \"q\": the pak directory holds no image file (.bin, .dll, .lz)"), std::string::npos)
      << Checked.Out;
  EXPECT_NE(Checked.Out.find("2 problems found"), std::string::npos) << Checked.Out;

  CliResult P = Cli({"pak", "show", "img/Repository/p"});
  EXPECT_EQ(P.Code, 0) << "the header itself is accepted\n" << P.Out;
  EXPECT_NE(P.Out.find("note:              sub/b.dll: in a subdirectory of the pak"), std::string::npos) << P.Out;
  CliResult Q = Cli({"pak", "show", "img/Repository/q"});
  EXPECT_NE(Q.Out.find("note:              the pak directory holds no image file"), std::string::npos) << Q.Out;
  // Given the header file itself, there is no directory to look at.
  EXPECT_EQ(Cli({"pak", "show", "img/Repository/q/pak.hdr"}).Out.find("note:"), std::string::npos);
}

TEST_F(CliGuidance, PakShowReadsAVersionFile) {
  // The first two records are readable and give exit code 0, the others 1. Five bytes cannot hold
  // the 8-byte date code. The 264 bytes of 'x' do hold one, eight times 0x78, which is still
  // printed, but the 256 bytes after it contain no NUL to end the revision.
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    int Code;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"kernel.ver", zelmark::VersionRecordBytes(0x0020240101120000ull, "6.1.1"), 0,
       {"date code:         0020240101120000", "revision:          \"6.1.1\"", "verdict:           the installer reads it"}},
      {"long.ver", zelmark::VersionRecordBytes(7, "2", 300), 0, {"date code:         0000000000000007", "\"2\""}},
      {"short.ver", {1, 2, 3, 4, 5}, 1, {"unreadable (shorter than the 8-byte date code)", "installs the pak again"}},
      {"nonul.ver", std::vector<uint8_t>(264, 'x'), 1, {"date code:         7878787878787878", "unreadable (no NUL ends the revision)"}},
  };
  for (const Case &C : Cases) {
    WriteBytes(Dir / "os/zelmark" / C.Name, C.Bytes);
    CliResult R = Cli({"pak", "show", std::string("os/zelmark/") + C.Name});
    EXPECT_EQ(R.Code, C.Code) << C.Name << "\n" << R.Out << R.Err;
    EXPECT_NE(R.Out.find("a version file"), std::string::npos) << R.Out;
    // The loop carries on after a mismatch, so the case name and whole output are printed to tell
    // the failures apart.
    for (const std::string &Line : C.Lines) EXPECT_NE(R.Out.find(Line), std::string::npos) << C.Name << ": " << Line << "\n" << R.Out;
  }
}

}  // namespace
