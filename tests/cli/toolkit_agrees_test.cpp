// zelmark plan and repo check decide with the installer's own rules: on each
// repository a new user tried, what they say is what the run then does.
#include <cstring>
#include <functional>

#include "tests/support/CliFixture.h"
#include "tests/support/Differential.h"
#include "tools/zelmark/VersionRecord.h"

namespace {

using namespace clitest;

// Builds a small repository for each row of a table and checks that zelmark plan, repo check and
// run agree on it. A row holds a function that fills img and os, the options, the exit code and
// the texts that must or must not appear. The test prepares a fresh pair of trees, lets the row
// build on them, calls the shared comparison, then plan and check, and the run last because it
// installs. A new situation needs a new row and no new test code.
class ToolkitAgrees : public CliTest {};

// The fields are filled by position in the table, so a new field or a changed order affects all
// rows. An empty list means nothing to look for, except in CheckProblems, where it also demands
// that repo check exits with 0.
struct Case {
  const char *Name;
  // Builds img/ and os/ under the directory.
  std::function<void(const fs::path &Img, const fs::path &Os)> Build;
  // Either empty or the option followed by its number: the test reads the second entry as the size
  // in MiB.
  std::vector<std::string> Options;  // for run, plan and repo check (--partition-size)
  // Plan must end with the same code.
  int RunCode;                        // the run's exit code
  std::vector<const char *> RunLines;  // in its console text
  std::vector<const char *> PlanLines;  // in plan's output
  std::vector<const char *> NotInPlan;
  // repo check: problems wanted (WHERE prefix, text), or none at all.
  std::vector<std::pair<const char *, const char *>> CheckProblems;
  std::vector<const char *> NotInCheck;
};

// Writes the list file directly instead of calling repo list, so that blanks, dots and empty lines
// reach the installer as given.
void List(const fs::path &Img, const std::string &Lines) { WriteText(Img / "Repository/1/packages", Lines); }

// The content plays no part in the verdicts; it is just an image that can be copied.
const std::vector<uint8_t> kData(3000, 0x5A);

// zelmark prints a status in all of UINTN's digits: the error bit is its top bit.
constexpr bool k32 = sizeof(UINTN) == 4;

// After the name and the builder, a row reads: options, exit code, run texts, plan texts, texts
// banned from the plan, check problems, texts banned from the check.
const Case kCases[] = {
    {"a pak holding ..lz",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"p", "g", "n", "1", "0000000000000001"}));
       WriteBytes(Img / "Repository/p/a.bin", kData);
       // Without ".lz" the name is a single dot, which cannot name a file to install.
       WriteBytes(Img / "Repository/p/..lz", {1, 2, 3});
       List(Img, "p\n");
     },
     {}, 1, {"Processing ..lz", "Zelmark Error: Invalid Parameter"},
     {"..lz", "FAILS: the name without \".lz\" is only dots and blanks", "the run fails: g\\n: ..lz"}, {},
     {{"line 1 \"p\"", "..lz: the name without \".lz\" is only dots and blanks"}}, {}},
    {"list line \"P \" for directory p",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"p", "g", "n", "1", "0000000000000001"}));
       WriteBytes(Img / "Repository/p/a.bin", kData);
       // The trailing blank is dropped and the case ignored, so this line opens directory p.
       List(Img, "P \n");
     },
     {}, 0, {"Processing a.bin", "Zelmark install complete"}, {"a.bin", "n.ver", "1 pak to install: 2 files"}, {},
     {}, {"names nothing"}},
    {"current that is a directory",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"p", "g", "n", "1", "0000000000000001"}));
       List(Img, "p\n");
       // The file has to go first, since a directory cannot be created under a name that a file
       // holds.
       fs::remove(Img / "Repository/current");
       fs::create_directories(Img / "Repository/current");
     },
     {}, 1, {"Zelmark Error: Buffer Too Small"}, {k32 ? "the run fails: the package list cannot be read: 0x80000005 (Buffer Too Small)"
          : "the run fails: the package list cannot be read: 0x8000000000000005 (Buffer Too Small)"}, {},
     {{"Repository", k32 ? "Repository/current is a directory, not the list number: the run fails with 0x80000005 "
                        : "Repository/current is a directory, not the list number: the run fails with 0x8000000000000005 "}}, {"is missing"}},
    {"an empty line with a pak.hdr in Repository itself",
     [](const fs::path &Img, const fs::path &) {
       // The empty pak path puts the header into Repository itself, which is what an empty list
       // line refers to.
       ASSERT_TRUE(MakePak(Img, {"", "g", "top", "1", "0000000000000001"}));
       WriteBytes(Img / "Repository/top.bin", kData);
       List(Img, "\n");
     },
     {}, 0, {"Checking g\\top\\1", "Processing top.bin"}, {"top.bin", "top.ver"}, {"skipped"}, {}, {"names nothing"}},
    {"names the firmware trims and folds",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"p2", "g", "two", "1", "0000000000000001"}));
       ASSERT_TRUE(MakePak(Img, {"p3", "g", "three", "1", "0000000000000001"}));
       ASSERT_TRUE(MakePak(Img, {"p4", "g", "four", "1", "0000000000000001"}));
       ASSERT_TRUE(MakePak(Img, {"p5", "grp", "x", "1", "0000000000000001"}));
       // The header still says grp, so finding the flags depends on names being compared without
       // regard to case.
       fs::rename(Img / "Repository/grp", Img / "Repository/GRP");  // the flags directory in another case
       ASSERT_TRUE(MakePak(Img, {"p6", "g", "td", "1", "0000000000000001"}));
       ASSERT_TRUE(MakePak(Img, {"p7", "h", "n7", "1", "0000000000000001"}));
       // Header names with a trailing dot and blank: the firmware trims them.
       auto Rename = [&](const char *Dir, size_t At, const char *Name) {
         std::vector<uint8_t> H = ReadBytes(Img / "Repository" / Dir / "pak.hdr");
         // Clears the whole 256-byte field first, so no rest of the old name follows a shorter new
         // one.
         std::fill(H.begin() + long(At), H.begin() + long(At) + 256, 0);
         std::copy(Name, Name + std::strlen(Name), H.begin() + long(At));
         // Has to follow the change of name: with the old checksum the pak would be skipped and
         // the name not tested.
         PutLe32(H, 12, HeaderCrc(H, Le32(H, 8)));
         WriteBytes(Img / "Repository" / Dir / "pak.hdr", H);
       };
       // The two fields lie side by side: the group fills bytes 288 to 543, and the name starts at
       // 544, 256 bytes further on.
       Rename("p6", 544, "td.");
       Rename("p7", 288, "h ");
       // Images named after their directories let the "Processing" lines prove which list lines
       // were resolved.
       for (const char *D : {"p2", "p3", "p4", "p5", "p6", "p7"}) WriteBytes(Img / "Repository" / D / (std::string(D) + ".bin"), kData);
       // A trailing blank, a leading blank and a trailing dot, then three plain lines whose oddity
       // lies in the repository. Six paks with one image and one version file each give the 12
       // files of the plan.
       List(Img, "p2 \n p3\np4.\np5\np6\np7\n");
     },
     {}, 0, {"Processing p2.bin", "Processing p3.bin", "Processing p4.bin", "Processing p5.bin", "Processing p6.bin", "Processing p7.bin"},
     {"6 paks to install: 12 files"}, {"skipped"}, {}, {"missing", "names nothing"}},
    {"a pak.hdr that is a directory",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"p", "g", "n", "1", "0000000000000001"}));
       fs::remove(Img / "Repository/p/pak.hdr");
       // The run passes over such a pak and succeeds, while repo check still reports it: a case
       // where their exit codes differ.
       fs::create_directories(Img / "Repository/p/pak.hdr");
       List(Img, "p\n");
     },
     {}, 0, {"Zelmark install complete"}, {"line 1 \"p\": skipped"}, {},
     {{"line 1 \"p\"", "its pak.hdr is a directory"}}, {}},
    {"clashes only between paks that open",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"a", "g", "a", "1", "0000000000000001"}));
       ASSERT_TRUE(MakePak(Img, {"b", "g", "b", "1", "0000000000000001"}));
       WriteBytes(Img / "Repository/a/same.bin", kData);
       WriteBytes(Img / "Repository/b/same.bin", kData);
       std::vector<uint8_t> H = ReadBytes(Img / "Repository/b/pak.hdr");
       // With b skipped, same.bin is installed from a alone, so repo check must not speak of a
       // clash.
       H[40] ^= 1;  // the CRC no longer matches
       WriteBytes(Img / "Repository/b/pak.hdr", H);
       List(Img, "a\nb\n");
     },
     {}, 0, {"Processing same.bin"}, {"line 2 \"b\": skipped"}, {},
     {{"line 2 \"b\"", "bad CRC-32"}}, {"installs too", "whichever"}},
    {"a kernel larger than the OS partition",
     [](const fs::path &Img, const fs::path &) {
       // Small in the repository, three times the partition once decompressed.
       ASSERT_TRUE(MakePak(Img, {"k", "os", "kernel", "1", "0000000000000001"}));
       // Kept beside img, so the repository holds just the packed form. 6 MiB are 6291456 bytes
       // and the partition has 2097152, so at least 4194304 are lacking; the expected 4206592 is
       // 12288 more. Changing either size changes the number in the messages.
       WriteBytes(Img.parent_path() / "kernel.bin", std::vector<uint8_t>(6 << 20, 7));
       // The working directory is the parent of img, which makes the relative paths point into
       // this row's own trees.
       ASSERT_EQ(RunCli({"lz", "compress", "kernel.bin", "img/Repository/k/kernel.bin.lz"}, Img.parent_path()).Code, 0);
       List(Img, "k\n");
     },
     // Refused before anything of it is removed or written, with the bytes it lacks.
     {"--partition-size", "2"}, 1, {"ZelMark: InstallPaks: kernel needs 4206592 more bytes on the OS partition: Volume Full"},
     {"FAILS at the room check: it needs 4206592 bytes more than the OS partition has free", "the run fails"}, {"kernel.bin "},
     {{"line 1 \"k\"", "the room check: it needs 4206592 bytes more"}}, {}},
    {"an image named as the short name of an earlier pak's image",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"p1", "g", "one", "1", "0000000000000001"}));
       ASSERT_TRUE(MakePak(Img, {"p2", "g", "two", "1", "0000000000000001"}));
       WriteBytes(Img / "Repository/p1/longname_x.bin", kData);
       // FAT shortens longname_x.bin to its first six letters and ~1, so this name already leads
       // to the image of p1.
       WriteBytes(Img / "Repository/p2/longna~1.bin", {1, 2, 3});
       // p1 has to come first: its image must be in place before the short name can mean another
       // file. That is also why the plan counts one pak installed before the failure.
       List(Img, "p1\np2\n");
     },
     {}, 1, {"longna~1.bin names longname_x.bin by its short name: Access Denied"},
     {"longna~1.bin                     FAILS: zelmark/longna~1.bin is the short name of zelmark/longname_x.bin",
      "fix: rename longna~1.bin", "(1 pak installed before)"},
     {"g\\one: FAILS"},
     {{"line 2 \"p2\"", "longna~1.bin: zelmark/longna~1.bin is the short name of zelmark/longname_x.bin, another file"}},
     {"installs too", "line 1"}},
    {"a pak named as the short name of an earlier pak's version file",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"p1", "g1", "verylongpakname", "1", "0000000000000001"}));
       // The clash is between version files here: verylo~1.ver is the short name of
       // verylongpakname.ver. It shows when the old version file is to be removed, before
       // short.bin is reached, so the plan must not list that image.
       ASSERT_TRUE(MakePak(Img, {"p2", "g2", "verylo~1", "1", "0000000000000001"}));
       WriteBytes(Img / "Repository/p1/long.bin", kData);
       WriteBytes(Img / "Repository/p2/short.bin", kData);
       List(Img, "p1\np2\n");
     },
     {}, 1, {"verylo~1.ver names verylongpakname.ver by its short name: Access Denied"},
     {"FAILS at removing the old version file: zelmark/verylo~1.ver is the short name of zelmark/verylongpakname.ver",
      "fix: rename the pak"},
     {"short.bin", "verylo~1.ver removed first"},
     {{"line 2 \"p2\"", "removing the old version file: zelmark/verylo~1.ver is the short name"}}, {"overwrites", "line 1"}},
    {"an image that would install as a version file",
     [](const fs::path &Img, const fs::path &) {
       ASSERT_TRUE(MakePak(Img, {"b", "g", "b", "1", "0000000000000001"}));
       WriteBytes(Img / "Repository/b/a.bin", kData);
       WriteBytes(Img / "Repository/b/core.VER", kData);  // no image extension: passed over
       // Refused before it is read: any case, and the blank the driver drops.
       WriteBytes(Img / "Repository/b/core.Ver .lz", {1, 2, 3});
       List(Img, "b\n");
     },
     {}, 1, {"Processing core.Ver .lz", "Zelmark Error: Invalid Parameter"},
     {"FAILS: the name without \".lz\" ends in \".ver\": it would install as a version file"}, {"core.VER"},
     {{"line 1 \"b\"", "core.Ver .lz: the name without \".lz\" ends in \".ver\""}}, {}},
    {"a failing forced pak with an old version file",
     [](const fs::path &Img, const fs::path &Os) {
       ASSERT_TRUE(MakePak(Img, {"f", "g", "f", "2", "0000000000000002"}));
       WriteBytes(Img / "Repository/f/f.bin", kData);
       // A header that declares 10 bytes (so the room check passes), then no stream.
       WriteBytes(Img / "Repository/f/f.bin.lz", {0x5D, 0, 0, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0xFF});
       // The flags lie under group and name, Repository/g/f, apart from the pak's own directory
       // Repository/f.
       WriteBytes(Img / "Repository/g/f/installflags", {2, 0, 0, 0});
       List(Img, "f\n");
       // Datecode and visible revision equal the pak's; the CR LF at the end makes the mismatch.
       // The plan has to print it in escaped form, or the two revisions would look alike.
       WriteBytes(Os / "zelmark/f.ver", zelmark::VersionRecordBytes(2, "2\r\n"));
     },
     {}, 1, {"Revision mismatch, will install", "Zelmark Error"},
     {"2\\x0D\\x0A", "f.ver removed first (the old version file); it stays removed", "install mode stays force"},
     {"set back to auto"}, {{"line 1 \"f\"", "f.bin.lz: the installer cannot decode it"}}, {}},
};

// A failed ASSERT ends the whole test, a failed EXPECT lets the remaining checks and rows go on;
// the trace adds the row's name to either.
TEST_F(ToolkitAgrees, OnTheRepositoriesOfTheIssue) {
  int N = 0;
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    // Rows reuse names such as p and g, so each gets a directory of its own.
    std::string Tag = "case" + std::to_string(N++);
    fs::path Img = Dir / Tag / "img", Os = Dir / Tag / "os";
    // Most rows put nothing on the OS side, yet the directory has to exist for plan and run.
    fs::create_directories(Os);
    // Comes before Build, which adds to the new repository or replaces parts of it.
    ASSERT_EQ(RunCli({"repo", "init", Img.string()}, Dir).Code, 0);
    C.Build(Img, Os);
    // Adds the row's options to all three commands, so they judge the same partition size.
    auto With = [&C](std::vector<std::string> Args) {
      Args.insert(Args.end(), C.Options.begin(), C.Options.end());
      return Args;
    };
    // The comparison takes the size as a number: 2 for the kernel row, 20 for rows without
    // options.
    uint64_t MiB = C.Options.empty() ? 20 : std::stoull(C.Options[1]);

    // Plan and check first, then the run on the same partitions.
    std::vector<std::string> Disagreements = differential::Compare(Img, Os, MiB);
    for (const std::string &D : Disagreements) ADD_FAILURE() << D;
    // Taken after the shared comparison, so a difference below is due to plan or check.
    auto ImgBefore = Snapshot(Img), OsBefore = Snapshot(Os);
    CliResult Plan = Cli(With({"plan", "--image-part", Img.string(), "--os-part", Os.string()}));
    CliResult Check = Cli(With({"repo", "check", Img.string()}));
    EXPECT_EQ(Snapshot(Img), ImgBefore) << "plan and check write nothing";
    EXPECT_EQ(Snapshot(Os), OsBefore);
    CliResult Run = Cli(With({"run", "--image-part", Img.string(), "--os-part", Os.string()}));

    EXPECT_EQ(Run.Code, C.RunCode) << Run.Out << Run.Err;
    for (const char *L : C.RunLines) EXPECT_NE(Run.Out.find(L), std::string::npos) << L << "\n" << Run.Out;
    EXPECT_EQ(Plan.Code, C.RunCode) << Plan.Out;
    for (const char *L : C.PlanLines) EXPECT_NE(Plan.Out.find(L), std::string::npos) << L << "\n" << Plan.Out;
    for (const char *L : C.NotInPlan) EXPECT_EQ(Plan.Out.find(L), std::string::npos) << L << "\n" << Plan.Out;
    // Check has its own rule: it exits with 1 when it has a problem to report, even where the run
    // succeeds by skipping a pak.
    EXPECT_EQ(Check.Code, C.CheckProblems.empty() ? 0 : 1) << Check.Out;
    for (const auto &[Where, What] : C.CheckProblems) {
      bool Found = false;
      std::istringstream Lines(Check.Out);
      // Prefix and text must be in the same line; found in two different lines they would not show
      // that the right pak is blamed. rfind from position 0 tests for the prefix.
      for (std::string Line; std::getline(Lines, Line);) Found = Found || (Line.rfind(Where, 0) == 0 && Line.find(What) != std::string::npos);
      EXPECT_TRUE(Found) << Where << ": ..." << What << "\n" << Check.Out;
    }
    for (const char *L : C.NotInCheck) EXPECT_EQ(Check.Out.find(L), std::string::npos) << L << "\n" << Check.Out;
  }
}

}  // namespace
