// zelmark plan: the verdicts and files it announces are what the following
// run does, and it writes nothing.
#include <sstream>

#include "tests/support/CliFixture.h"
#include "tests/support/Transcript.h"
#include "tools/zelmark/VersionRecord.h"

namespace {

using namespace clitest;

// Runs zelmark plan on an image tree and an OS tree, then zelmark run on the same two, and
// compares what was announced with what happened. The fixture's helpers forward to shared code:
// one builds the version records placed on the OS side, the others read verdicts and file sizes
// out of the plan's text. The tests take a repository with mixed verdicts, a copy that fails in
// the first pak, and an image without a package list. Plan has to come before run, because the run
// changes the trees the plan was made from.
class CliPlan : public CliTest {
 protected:
  // The datecode is a number here but 16 hex digits in MakePak: 0x20 is the partner of
  // "0000000000000020".
  static std::vector<uint8_t> Record(uint64_t Datecode, const std::string &Revision) {
    return zelmark::VersionRecordBytes(Datecode, Revision);
  }
  static std::string Verdict(const std::string &Plan, const std::string &Pak) { return clitest::PlanVerdict(Plan, Pak); }
  static std::map<std::string, uint64_t> PlannedFiles(const std::string &Plan) { return clitest::PlannedFiles(Plan); }
};

TEST_F(CliPlan, AgreesWithTheFollowingRunAndWritesNothing) {
  fs::path Img = Dir / "img", Os = Dir / "os";
  ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
  ASSERT_TRUE(MakePak(Img, {"p\\new", "g", "new", "1", "0000000000000010"}));
  ASSERT_TRUE(MakePak(Img, {"p\\same", "g", "same", "2", "0000000000000020"}));
  ASSERT_TRUE(MakePak(Img, {"p\\dis", "g", "dis", "3", "0000000000000030"}));
  ASSERT_TRUE(MakePak(Img, {"p\\forced", "h", "forced", "4", "0000000000000040"}));
  ASSERT_TRUE(MakePak(Img, {"p\\upd", "h", "upd", "5b", "0000000000000050"}));
  ASSERT_TRUE(MakePak(Img, {"p\\broken", "h", "broken", "6", "0000000000000060"}));
  WriteBytes(Img / "Repository/p/new/new.bin", Sample(7000, 1));
  // A file without an image extension is passed over, so notes.txt is absent from the wanted files
  // below.
  WriteBytes(Img / "Repository/p/new/notes.txt", Sample(100, 2));
  WriteBytes(Img / "Repository/p/same/same.bin", Sample(800, 3));
  WriteBytes(Img / "Repository/p/dis/dis.dll", Sample(900, 4));
  WriteBytes(Img / "Repository/p/forced/forced.dll", Sample(1100, 5));
  WriteBytes(Dir / "upd.bin", Sample(123456, 6));
  // The plan must announce this image as upd.bin with its unpacked 123456 bytes, not under the .lz
  // name or at the packed size.
  ASSERT_EQ(Cli({"lz", "compress", "upd.bin", "img/Repository/p/upd/upd.bin.lz"}).Code, 0);
  WriteBytes(Img / "Repository/p/upd/upd.dll", Sample(2222, 7));
  std::vector<uint8_t> Broken = ReadBytes(Img / "Repository/p/broken/pak.hdr");
  // One flipped bit makes the header unusable. The pak is then skipped, and neither plan nor run
  // fails because of it.
  Broken[100] ^= 1;
  WriteBytes(Img / "Repository/p/broken/pak.hdr", Broken);
  ASSERT_EQ(Cli({"repo", "list", "img", "1", "p\\new", "p\\same", "p\\dis", "p\\forced", "p\\upd", "p\\broken"}).Code, 0);
  ASSERT_EQ(Cli({"flags", "set", "img", "p\\dis", "disable"}).Code, 0);
  ASSERT_EQ(Cli({"flags", "set", "img", "p\\forced", "force"}).Code, 0);
  WriteBytes(Os / "zelmark/same.ver", Record(0x20, "2"));
  // Datecode 0x29 differs from the pak's 0x30, so only the disable mode can explain the keep
  // verdict.
  WriteBytes(Os / "zelmark/dis.ver", Record(0x29, "3"));
  // Equal to the pak in datecode and revision: without the force mode this pak would be kept.
  WriteBytes(Os / "zelmark/forced.ver", Record(0x40, "4"));
  // The datecode matches and only the revision differs, 5a against 5b, which isolates the revision
  // comparison.
  WriteBytes(Os / "zelmark/upd.ver", Record(0x50, "5a"));
  // An older, shorter upd.bin: the planned size must come from the image, not from the file it
  // replaces.
  WriteBytes(Os / "zelmark/upd.bin", Sample(10, 8));

  // Taken after the last step of the set-up, so any difference later comes from plan, or for the
  // second use from the run.
  auto ImageBefore = Snapshot(Img), OsBefore = Snapshot(Os);
  CliResult Plan = Cli({"plan", "--image-part", "img", "--os-part", "os"});
  ASSERT_EQ(Plan.Code, 0) << Plan.Out << Plan.Err;
  EXPECT_EQ(Snapshot(Img), ImageBefore) << "plan writes nothing";
  EXPECT_EQ(Snapshot(Os), OsBefore) << "plan writes nothing";

  struct Expected {
    const char *Pak, *Verdict;
  } Verdicts[] = {
      {"g\\new", "install: No .ver file found, reinstalling"},
      {"g\\same", "keep: Datecodes/revisions match, no install needed"},
      {"g\\dis", "keep: Install mode set to disable, will not install"},
      {"h\\forced", "install: Install mode set to force, will install"},
      {"h\\upd", "install: Revision mismatch, will install"},
  };
  for (const Expected &E : Verdicts) EXPECT_EQ(Verdict(Plan.Out, E.Pak), E.Verdict) << E.Pak << "\n" << Plan.Out;
  EXPECT_NE(Plan.Out.find("line 6 \"p\\broken\": skipped"), std::string::npos) << Plan.Out;
  EXPECT_NE(Plan.Out.find("install mode force is set back to auto"), std::string::npos);
  const std::map<std::string, uint64_t> Files = PlannedFiles(Plan.Out);
  // The seven sizes, three of them version files of 264 bytes, add up to the 134570 bytes of the
  // summary line below.
  const std::map<std::string, uint64_t> Wanted = {{"new.bin", 7000},   {"new.ver", 264},    {"forced.dll", 1100},
                                                  {"forced.ver", 264}, {"upd.bin", 123456}, {"upd.dll", 2222},
                                                  {"upd.ver", 264}};
  EXPECT_EQ(Files, Wanted) << Plan.Out;
  EXPECT_NE(Plan.Out.find("3 paks to install: 7 files, 134570 bytes"), std::string::npos) << Plan.Out;

  CliResult Run = Cli({"run", "--image-part", "img", "--os-part", "os"});
  ASSERT_EQ(Run.Code, 0) << Run.Out << Run.Err;
  // Each verdict of the plan is the run's own line for that pak.
  for (const Expected &E : Verdicts) {
    // Cuts the plan's own prefix: "keep: Datecodes/revisions match, ..." becomes
    // "Datecodes/revisions match, ...", the text the installer prints. The search takes the first
    // ": ", so the prefix must not hold another.
    std::string Text = std::string(E.Verdict).substr(std::string(E.Verdict).find(": ") + 2);
    EXPECT_NE(Run.Out.find(Text + "\n"), std::string::npos) << Text;
  }
  // The files that changed are exactly the planned ones, at the planned sizes.
  auto OsAfter = Snapshot(Os);
  // Keyed by bare file name, as the plan names its files, while the snapshots are keyed by path.
  std::map<std::string, uint64_t> Written;
  for (const auto &[Path, Data] : OsAfter) {
    auto Old = OsBefore.find(Path);
    // Keys ending in a slash are skipped as they name no file; a file counts when it is new or its
    // bytes differ.
    if (Path.back() != '/' && (Old == OsBefore.end() || Old->second != Data)) {
      Written[fs::path(Path).filename().string()] = Data.size();
    }
  }
  // This loop finds files written without being planned, the next one planned files that are
  // absent or have another size.
  for (const auto &[Name, Bytes] : Written) EXPECT_EQ(Wanted.count(Name), 1u) << Name << " was written unplanned";
  for (const auto &[Name, Bytes] : Wanted) {
    // forced.ver is written anew with the bytes it held.
    ASSERT_EQ(OsAfter.count("zelmark/" + Name), 1u) << Name;
    EXPECT_EQ(OsAfter["zelmark/" + Name].size(), Bytes) << Name;
  }
  // Comparing bytes cannot show the rewrite of forced.ver, so six of the seven planned files
  // appear here.
  EXPECT_EQ(Written.size(), Wanted.size() - 1);
  EXPECT_EQ(OsAfter["zelmark/upd.bin"], ReadBytes(Dir / "upd.bin"));

  // Planned again: everything is up to date now.
  CliResult Again = Cli({"plan", "--image-part", "img", "--os-part", "os"});
  EXPECT_EQ(Again.Code, 0);
  // The run set the force mode back to auto, so this pak is now judged by its version file like
  // the others.
  EXPECT_EQ(Verdict(Again.Out, "h\\forced"), "keep: Datecodes/revisions match, no install needed") << Again.Out;
  EXPECT_NE(Again.Out.find("nothing to install; the run ends with success"), std::string::npos) << Again.Out;
}

// The broken image is in the first pak, so the second one, which is sound, shows whether plan and
// run both stop at the failure.
TEST_F(CliPlan, AFailingCopyEndsTheRunAndLaterPaksAreNotReached) {
  fs::path Img = Dir / "img", Os = Dir / "os";
  ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
  ASSERT_TRUE(MakePak(Img, {"first", "g", "first", "1", "0000000000000001"}));
  ASSERT_TRUE(MakePak(Img, {"second", "g", "second", "1", "0000000000000001"}));
  WriteBytes(Dir / "x.bin", Sample(30000, 1));
  ASSERT_EQ(Cli({"lz", "compress", "x.bin", "img/Repository/first/x.bin.lz"}).Code, 0);
  std::vector<uint8_t> Lz = ReadBytes(Img / "Repository/first/x.bin.lz");
  Lz.resize(Lz.size() / 2);  // a truncated stream
  WriteBytes(Img / "Repository/first/x.bin.lz", Lz);
  WriteBytes(Img / "Repository/second/y.bin", Sample(100, 2));
  ASSERT_EQ(Cli({"repo", "list", "img", "1", "first", "second"}).Code, 0);
  // Left empty, so that the snapshot after the plan can be required to be empty too.
  fs::create_directories(Os);

  CliResult Plan = Cli({"plan", "--image-part", "img", "--os-part", "os"});
  EXPECT_EQ(Plan.Code, 1) << Plan.Out;
  EXPECT_NE(Plan.Out.find("x.bin"), std::string::npos);
  EXPECT_NE(Plan.Out.find("FAILS: decompression fails: " + testsupport::ToolStatus(EFI_INVALID_PARAMETER, "Invalid Parameter")), std::string::npos) << Plan.Out;
  EXPECT_NE(Plan.Out.find("g\\second: not reached"), std::string::npos) << Plan.Out;
  EXPECT_NE(Plan.Out.find("the run fails: g\\first: x.bin.lz"), std::string::npos) << Plan.Out;
  EXPECT_TRUE(Snapshot(Os).empty());

  CliResult Run = Cli({"run", "--image-part", "img", "--os-part", "os"});
  EXPECT_EQ(Run.Code, 1);
  EXPECT_FALSE(fs::exists(Os / "zelmark/y.bin")) << "the run stopped before the second pak, as planned";
  // A version file would make the next run take the half-installed pak for up to date.
  EXPECT_FALSE(fs::exists(Os / "zelmark/first.ver"));
}

// An image without a Repository is a success with nothing to do, whereas an OS directory that does
// not exist is an error.
TEST_F(CliPlan, NoPackageListIsNothingToInstall) {
  fs::create_directories(Dir / "img");
  fs::create_directories(Dir / "os");
  CliResult Plan = Cli({"plan", "--image-part", "img", "--os-part", "os"});
  EXPECT_EQ(Plan.Code, 0);
  EXPECT_NE(Plan.Out.find("nothing to install: no package list with lines (" +
                          testsupport::ToolStatus(EFI_NOT_FOUND, "Not Found") + ")"),
            std::string::npos)
      << Plan.Out;
  EXPECT_EQ(Cli({"plan", "--image-part", "img", "--os-part", "nothere"}).Code, 1);
}

}  // namespace
