// zelmark repo check: each kind of problem found, named with its pak, and the
// paks it calls refused are the ones the installer skips.
#include <functional>
#include <sstream>

#include "tests/support/CliFixture.h"

namespace {

using namespace clitest;

// Builds one clean repository image, damages a fresh copy of it in one way per case, and expects
// the check command to exit with 1 and report that damage on the right line. MakeBase lays down
// the image; SetList and Rewrite are the shortcuts the case table uses to spoil a package list or
// a pak header, and HasProblem searches the report. Each damaged copy also goes through the plan
// command, so that the check's verdict on a listed pak is compared with what the plan skips. A
// last test covers a directory without a repository and a missing one.
class CliRepoCheck : public CliTest {
 protected:
  // Two good paks: "a" with a plain image, "k" with a compressed and a plain one.
  void MakeBase() {
    fs::path Image = Dir / "base";
    // The ASSERT macros leave through a plain return, so this helper has to stay void; a failure
    // here ends only the helper, not the test that called it.
    ASSERT_EQ(Cli({"repo", "init", "base"}).Code, 0);
    ASSERT_TRUE(MakePak(Image, {"a", "g", "a", "1.0", "0000000000000001"}));
    ASSERT_TRUE(MakePak(Image, {"k", "g", "k", "2.0", "0000000000000002"}));
    WriteBytes(Image / "Repository/a/a.bin", Sample(5000, 1));
    WriteBytes(Image / "Repository/k/k.dll", Sample(3000, 2));
    // The plain source stays beside the image, so that only its compressed form lands in the pak.
    // The "two sources, one file" case depends on this: it adds k.bin itself to make the clash.
    WriteBytes(Dir / "k.bin", Sample(40000, 3));
    ASSERT_EQ(Cli({"lz", "compress", "k.bin", "base/Repository/k/k.bin.lz"}).Code, 0);
    ASSERT_EQ(Cli({"repo", "list", "base", "1", "a", "k"}).Code, 0);
  }
  static void SetList(const fs::path &Image, const std::string &Content) {
    WriteText(Image / "Repository/1/packages", Content);
  }
  // With FixCrc the checksum is made to match the changed header, so the check gets past it to the
  // damaged field itself. Without it the stored value goes stale, which is what the "crc" case
  // wants.
  static void Rewrite(const fs::path &Header, const std::function<void(std::vector<uint8_t> &)> &Change, bool FixCrc) {
    std::vector<uint8_t> H = ReadBytes(Header);
    Change(H);
    // Must follow Change, since both the length read at offset 8 and the bytes summed are the
    // altered ones. The result is stored little-endian at offset 12.
    if (FixCrc) PutLe32(H, 12, HeaderCrc(H, Le32(H, 8)));
    WriteBytes(Header, H);
  }
  static bool HasProblem(const std::string &Out, const std::string &Where, const std::string &Reason) {
    std::istringstream Lines(Out);
    for (std::string Line; std::getline(Lines, Line);) {
      // Both parts must be on the same line, with Where at its very start. Where may stop short of
      // the closing quote, as in the "long line" case, which gives only the first three x's of
      // 505.
      if (Line.rfind(Where, 0) == 0 && Line.find(Reason) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(CliRepoCheck, FindsEachProblemWithItsPak) {
  MakeBase();
  CliResult Clean = Cli({"repo", "check", "base"});
  // A clean base is the ground for every case below: if it already had a problem, exit code 1
  // would prove nothing about the damage.
  ASSERT_EQ(Clean.Code, 0) << Clean.Out;
  EXPECT_EQ(Clean.Out, "no problems found\n");

  using Change = std::function<void(const fs::path &)>;
  struct Case {
    const char *Name;
    Change Damage;
    const char *Where;
    const char *Reason;
    bool Skipped;  // the installer skips the pak of that line
  } Cases[] = {
      {"crc", [](const fs::path &I) { Rewrite(I / "Repository/a/pak.hdr", [](auto &H) { H[40] ^= 1; }, false); },
       "line 1 \"a\"", "bad CRC-32: stored", true},
      {"signature",
       [](const fs::path &I) { Rewrite(I / "Repository/a/pak.hdr", [](auto &H) { H[0] = 'I'; }, true); },
       "line 1 \"a\"", "bad signature", true},
      {"version",
       [](const fs::path &I) { Rewrite(I / "Repository/a/pak.hdr", [](auto &H) { PutLe32(H, 4, 0x00020001); }, true); },
       "line 1 \"a\"", "unsupported header version 0x00020001", true},
      {"type", [](const fs::path &I) { Rewrite(I / "Repository/a/pak.hdr", [](auto &H) { H[800] ^= 1; }, true); },
       "line 1 \"a\"", "is not the installed pak type", true},
      {"flags directory", [](const fs::path &I) { fs::remove_all(I / "Repository/g/a"); }, "line 1 \"a\"",
       "the flags directory Repository/g/a is missing", true},
      {"unsafe group",
       [](const fs::path &I) {
         // The group was "g", so two bytes make it "..", a name that would climb a level when used
         // in Repository/<group>/<name>.
         Rewrite(I / "Repository/a/pak.hdr", [](auto &H) { H[288] = '.', H[289] = '.'; }, true);
       },
       "line 1 \"a\"", "unsafe group name \"..\"", true},
      {"climbing line", [](const fs::path &I) { SetList(I, "a\nk\nk\\..\\..\\x\n"); }, "line 3 \"k\\..\\..\\x\"",
       "climbs out of Repository", true},
      {"line naming nothing", [](const fs::path &I) { SetList(I, "a\nghost\nk\n"); }, "line 2 \"ghost\"",
       "names nothing: there is no directory Repository/ghost", true},
      {"empty line", [](const fs::path &I) { SetList(I, "a\n\nk\n"); }, "line 2 \"\"", "the line is empty", true},
      {"slash", [](const fs::path &I) { SetList(I, "a\nk/.\n"); }, "line 2 \"k/.\"", "holds '/'", true},
      {"long line", [](const fs::path &I) { SetList(I, "a\n" + std::string(505, 'x') + "\n"); }, "line 2 \"xxx",
       "longer than the installer's 511 characters", true},
      {"unknown size",
       [](const fs::path &I) {
         std::vector<uint8_t> C = ReadBytes(I / "Repository/k/k.bin.lz");
         // In the .lzma header the 8-byte unpacked size follows one properties byte and a 4-byte
         // dictionary size, so it fills bytes 5 to 12. All ones there means the size is unknown.
         std::fill(C.begin() + 5, C.begin() + 13, 0xFF);
         WriteBytes(I / "Repository/k/k.bin.lz", C);
       },
       "line 2 \"k\"", "k.bin.lz: the installer cannot decode it, and the installation stops at this file: made by xz or lzma", false},
      {"lc + lp",
       [](const fs::path &I) {
         std::vector<uint8_t> C = ReadBytes(I / "Repository/k/k.bin.lz");
         // The properties byte is (pb * 5 + lp) * 9 + lc, here 12 * 9 + 4 = 112. Decoding reverses
         // it: 112 % 9 = 4 is lc, and 112 / 9 = 12 gives lp 2 and pb 2.
         C[0] = (2 * 5 + 2) * 9 + 4;  // lc 4, lp 2, pb 2
         WriteBytes(I / "Repository/k/k.bin.lz", C);
       },
       "line 2 \"k\"", "k.bin.lz: the installer cannot decode it, and the installation stops at this file: made with lc 4 and lp 2", false},
      {"corrupt stream",
       [](const fs::path &I) {
         std::vector<uint8_t> C = ReadBytes(I / "Repository/k/k.bin.lz");
         // Starts well past the 13-byte header, so the properties and size stay valid and only the
         // stream is hurt. XOR with a nonzero value changes each of the 20 bytes whatever it held.
         for (size_t P = 40; P < 60; P++) C[P] ^= 0x5A;
         WriteBytes(I / "Repository/k/k.bin.lz", C);
       },
       "line 2 \"k\"", "k.bin.lz: the installer cannot decode it, and the installation stops at this file: corrupt: the compressed stream is damaged", false},
      {"extension case",
       [](const fs::path &I) { fs::rename(I / "Repository/a/a.bin", I / "Repository/a/a.BIN"); }, "line 1 \"a\"",
       "a.BIN: skipped: the image extensions .bin, .dll and .lz are case-sensitive", false},
      {"bare .lz", [](const fs::path &I) { WriteBytes(I / "Repository/a/.lz", {}); }, "line 1 \"a\"",
       ".lz: the name is just \".lz\"", false},
      {"shared version file",
       [](const fs::path &I) {
         Rewrite(I / "Repository/k/pak.hdr", [](auto &H) { H[544] = 'a'; }, true);
         // The renamed header now points to this flags directory; making sure it exists keeps a
         // missing one from becoming the problem instead.
         fs::create_directories(I / "Repository/g/a");
       },
       "line 2 \"k\"", "both use zelmark/a.ver", false},
      {"same destination", [](const fs::path &I) { WriteBytes(I / "Repository/k/a.bin", {1, 2, 3}); }, "line 2 \"k\"",
       "a.bin installs as zelmark/a.bin, which line 1 \"a\" installs too", false},
      {"two sources, one file", [](const fs::path &I) { WriteBytes(I / "Repository/k/k.bin", {1}); }, "line 2 \"k\"",
       "both install as zelmark/k.bin", false},
      {"case clash", [](const fs::path &I) { WriteBytes(I / "Repository/k/K.DLL", {1}); },
       "image partition/Repository/k", "\"K.DLL\" and \"k.dll\" differ only in case", false},
      {"listed twice", [](const fs::path &I) { SetList(I, "a\nk\na\n"); }, "line 3 \"a\"",
       "names the same pak directory as line 1 \"a\"", false},
      {"mode out of range", [](const fs::path &I) { WriteBytes(I / "Repository/g/a/installflags", {7, 0, 0, 0}); },
       "line 1 \"a\"", "installflags holds 7", false},
      {"missing list", [](const fs::path &I) { WriteBytes(I / "Repository/current", {7, 0, 0, 0, 0, 0, 0, 0}); },
       "Repository", "the current list Repository/7/packages is missing", false},
      {"short current", [](const fs::path &I) { WriteBytes(I / "Repository/current", {1, 0, 0, 0}); }, "Repository",
       "fewer than the 8", false},
      {"empty list", [](const fs::path &I) { SetList(I, ""); }, "Repository", "has no lines", false},
  };
  int N = 0;
  for (const Case &C : Cases) {
    fs::path Image = Dir / ("case" + std::to_string(N++));
    // Without the recursive option only the files directly in base would be copied. The fresh copy
    // keeps one case's damage out of the next.
    fs::copy(Dir / "base", Image, fs::copy_options::recursive);
    C.Damage(Image);
    CliResult R = Cli({"repo", "check", Image.filename().string()});
    EXPECT_EQ(R.Code, 1) << C.Name << "\n" << R.Out;
    EXPECT_TRUE(HasProblem(R.Out, C.Where, C.Reason)) << C.Name << ": wanted " << C.Where << ": ..." << C.Reason
                                                      << "\n" << R.Out;
    // The installer's own code agrees on which lines it skips.
    fs::create_directories(Dir / "os");
    CliResult Plan = Cli({"plan", "--image-part", Image.filename().string(), "--os-part", "os"});
    bool PlanSkips = false;
    std::istringstream Lines(Plan.Out);
    for (std::string Line; std::getline(Lines, Line);) {
      // The pattern starts with a closing quote, so it matches a skipped list line and not a
      // skipped file such as a.BIN. Once set, the result survives later lines that do not match.
      PlanSkips = PlanSkips || (Line.rfind(C.Where, 0) == 0 && Line.find("\": skipped: ") != std::string::npos);
    }
    // Problems reported under "Repository" or "image partition" belong to no list line, so there
    // is no skip to compare.
    if (std::string(C.Where).rfind("line ", 0) == 0) EXPECT_EQ(PlanSkips, C.Skipped) << C.Name << "\n" << Plan.Out;
  }
}

TEST_F(CliRepoCheck, NoRepositoryIsAProblem) {
  fs::create_directories(Dir / "empty");
  CliResult R = Cli({"repo", "check", "empty"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_TRUE(HasProblem(R.Out, "Repository", "there is no Repository directory")) << R.Out;
  EXPECT_EQ(Cli({"repo", "check", "missing"}).Code, 1);
}

}  // namespace
