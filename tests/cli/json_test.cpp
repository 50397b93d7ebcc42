// --json on plan, repo check, pak show, lz info and flags get: one document
// each, the fields README describes, the exit codes of the text output, and
// bytes from files carried exactly.
#include <nlohmann/json.hpp>

#include "tests/support/CliFixture.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/VersionRecord.h"

namespace {

using namespace clitest;
using nlohmann::json;

// Checks the JSON output of the reading commands against one small repository whose state is
// known. MakeRepository sets up a pak that is already installed, a pak forced to install and a
// list line that leads nowhere, so a single plan shows the kept, installed and skipped outcomes.
// Each test calls it first, then passes a command's output through Parse. Bytes turns text fields
// back into raw bytes where a revision is not plain ASCII.
class CliJson : public CliTest {
 protected:
  // Parses the whole output as one document.
  static json Parse(const CliResult &R) {
    // With exceptions turned off, bad input gives a discarded value that the next line can report
    // with the output. Text after the first document also counts as bad input.
    json Doc = json::parse(R.Out, nullptr, false);
    EXPECT_FALSE(Doc.is_discarded()) << R.Out;
    return Doc;
  }
  // Each character's value, back as the byte it stands for.
  static std::string Bytes(const json &Text) {
    std::string Out;
    const std::string S = Text.get<std::string>();
    for (size_t I = 0; I < S.size();) {
      unsigned char C = static_cast<unsigned char>(S[I]);
      if (C < 0x80) {
        Out += char(C), I++;
      } else {
        EXPECT_EQ(C & 0xE0, 0xC0) << "only U+0080 to U+00FF stand for bytes";
        // The parser accepts only valid UTF-8, so a continuation byte follows. For example 0xE9
        // arrives as C3 A9: 3 shifted left by 6 is 192, plus 0x29 (41) gives 233, which is 0xE9
        // again.
        Out += char(((C & 0x1F) << 6) | (static_cast<unsigned char>(S[I + 1]) & 0x3F)), I += 2;
      }
    }
    return Out;
  }
  // A pak whose revision holds bytes no text field should: CR, LF, a quote, 0xE9 and 0xFF.
  void MakeRepository() {
    ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
    ASSERT_TRUE(MakePak(Dir / "img", {"a", "g", "a", "1.0", "0000000000000001"}));
    zelmark::PakHeaderSpec Spec;
    Spec.Group = "g";
    Spec.Name = "b";
    // The length counts the six bytes of the revision: the digit, CR, LF, the quote, 0xE9 and
    // 0xFF.
    Spec.Revision = std::string("2\r\n\"\xE9\xFF", 6);
    Spec.Datecode = 0x0020240101000000ull;
    WriteBytes(Dir / "img/Repository/b/pak.hdr", zelmark::BuildPakHeader(Spec));
    fs::create_directories(Dir / "img/Repository/g/b");
    WriteBytes(Dir / "img/Repository/a/a.bin", Sample(4000, 1));
    WriteBytes(Dir / "img/Repository/b/b.dll", Sample(2000, 2));
    WriteBytes(Dir / "img/Repository/g/b/installflags", {2, 0, 0, 0});
    ASSERT_EQ(Cli({"repo", "list", "img", "1", "a", "b", "missing"}).Code, 0);
    // The same date code and revision as in a's header, so a is kept. Pak b gets no version file,
    // hence the null in its plan entry.
    WriteBytes(Dir / "os/zelmark/a.ver", zelmark::VersionRecordBytes(1, "1.0"));
  }
};

TEST_F(CliJson, PlanGivesEachPakAndFileWithTheExitCodeOfTheText) {
  MakeRepository();
  CliResult Text = Cli({"plan", "--image-part", "img", "--os-part", "os"});
  CliResult R = Cli({"plan", "--image-part", "img", "--os-part", "os", "--json"});
  EXPECT_EQ(R.Code, Text.Code);
  EXPECT_EQ(R.Code, 0);
  json Doc = Parse(R);
  EXPECT_EQ(Doc["fails"], false);
  // Eight digits are expected at either width of UINTN, unlike the exit status that zelmark run
  // prints.
  EXPECT_EQ(Doc["status"]["code"], "0x00000000");
  EXPECT_EQ(Doc["status"]["text"], "Success");
  EXPECT_EQ(Doc["list"]["lines"], 3);
  ASSERT_EQ(Doc["paks"].size(), 2u);
  const json &A = Doc["paks"][0], &B = Doc["paks"][1];
  EXPECT_EQ(A["group"], "g");
  EXPECT_EQ(A["install"], false);
  EXPECT_EQ(A["outcome"], "kept");
  EXPECT_EQ(A["version_file"]["revision"], "1.0");
  EXPECT_EQ(A["verdict"], "Datecodes/revisions match, no install needed");
  EXPECT_EQ(Bytes(B["revision"]), std::string("2\r\n\"\xE9\xFF", 6));
  EXPECT_EQ(B["datecode"], "0020240101000000");
  EXPECT_EQ(B["mode"], "force");
  EXPECT_EQ(B["outcome"], "installed");
  EXPECT_EQ(B["resets_force"], true);
  EXPECT_EQ(B["version_file"], nullptr);
  // The second entry is the version file that the install itself writes, which has no counterpart
  // among the images in the pak.
  ASSERT_EQ(B["files"].size(), 2u);
  EXPECT_EQ(B["files"][0]["installed"], "b.dll");
  EXPECT_EQ(B["files"][0]["bytes"], 2000);
  EXPECT_EQ(B["files"][1]["version_file"], true);
  ASSERT_EQ(Doc["skipped"].size(), 1u);
  EXPECT_EQ(Doc["skipped"][0]["line"], 3);
  EXPECT_EQ(Doc["skipped"][0]["list_line"], "missing");
  EXPECT_EQ(Doc["skipped"][0]["status"]["text"], "Not Found");

  // A failing run: exit code 1 in both forms.
  WriteBytes(Dir / "img/Repository/b/b.bin.lz", {1, 2, 3});
  // Pak b is in force mode, so the plan reaches this image, and three bytes cannot be
  // decompressed.
  EXPECT_EQ(Cli({"plan", "--image-part", "img", "--os-part", "os"}).Code, 1);
  CliResult Failing = Cli({"plan", "--image-part", "img", "--os-part", "os", "--json"});
  EXPECT_EQ(Failing.Code, 1);
  EXPECT_EQ(Parse(Failing)["fails"], true);
}

TEST_F(CliJson, RepoCheckListsEachProblem) {
  MakeRepository();
  CliResult R = Cli({"repo", "check", "img", "--json"});
  EXPECT_EQ(R.Code, 1);
  json Doc = Parse(R);
  ASSERT_EQ(Doc["count"], Doc["problems"].size());
  ASSERT_EQ(Doc["problems"].size(), 1u) << R.Out;
  EXPECT_EQ(Doc["problems"][0]["line"], 3);
  EXPECT_EQ(Doc["problems"][0]["kind"], "skip");
  EXPECT_EQ(Doc["problems"][0]["where"], "line 3 \"missing\"");
  EXPECT_NE(Doc["problems"][0]["what"].get<std::string>().find("names nothing"), std::string::npos);
  ASSERT_EQ(Cli({"repo", "list", "img", "1", "a", "b"}).Code, 0);
  CliResult Clean = Cli({"repo", "check", "img", "--json"});
  EXPECT_EQ(Clean.Code, 0);
  // Comparing the whole document also rules out extra fields, and shows that an empty result is an
  // array and not null.
  EXPECT_EQ(Parse(Clean), json::parse(R"({"problems": [], "count": 0})"));
}

TEST_F(CliJson, PakShowLzInfoAndFlagsGet) {
  MakeRepository();
  CliResult Shown = Cli({"pak", "show", "img/Repository/b", "--json"});
  EXPECT_EQ(Shown.Code, 0);
  json Pak = Parse(Shown);
  EXPECT_EQ(Pak["kind"], "pak header");
  EXPECT_EQ(Pak["accepted"], true);
  EXPECT_EQ(Pak["header"]["signature"]["text"], "ipkg");
  EXPECT_EQ(Pak["header"]["crc32"]["matches"], true);
  EXPECT_EQ(Bytes(Pak["header"]["revision"]["text"]), std::string("2\r\n\"\xE9\xFF", 6));
  EXPECT_EQ(Pak["header"]["name"]["text"], "b");
  EXPECT_EQ(Pak["header"]["installed_type"], true);
  EXPECT_EQ(Pak["refusals"], json::array());
  std::vector<uint8_t> H = ReadBytes(Dir / "img/Repository/b/pak.hdr");
  // Flipping a single bit changes any CRC-32. The altered copy goes to its own directory, leaving
  // the repository intact, and the mismatch must be the only refusal.
  H[40] ^= 1;
  WriteBytes(Dir / "bad/pak.hdr", H);
  CliResult Bad = Cli({"pak", "show", "bad", "--json"});
  EXPECT_EQ(Bad.Code, 1);
  EXPECT_EQ(Parse(Bad)["header"]["crc32"]["matches"], false);
  EXPECT_EQ(Parse(Bad)["refusals"].size(), 1u);

  CliResult Version = Cli({"pak", "show", "os/zelmark/a.ver", "--json"});
  EXPECT_EQ(Version.Code, 0);
  // The 264 bytes are the 8-byte date code and 256 bytes for the revision.
  EXPECT_EQ(Parse(Version), json::parse(R"({"file": "os/zelmark/a.ver", "kind": "version file", "bytes": 264,
      "datecode": "0000000000000001", "revision": "1.0", "readable": true, "problem": null})"));

  WriteBytes(Dir / "in", Sample(20000, 4));
  ASSERT_EQ(Cli({"lz", "compress", "in", "in.lz"}).Code, 0);
  CliResult Lz = Cli({"lz", "info", "in.lz", "--json"});
  EXPECT_EQ(Lz.Code, 0);
  json Info = Parse(Lz);
  EXPECT_EQ(Info["header"]["lc"], 3);
  EXPECT_EQ(Info["header"]["uncompressed_size"], 20000);
  EXPECT_EQ(Info["decodes"], true);
  EXPECT_EQ(Info["output_bytes"], 20000);
  EXPECT_EQ(Info["failure"], nullptr);
  WriteBytes(Dir / "short.lz", {0x5D, 0, 0});
  // The input ends inside the header, so the header field is null as a whole instead of partly
  // filled, and the reason is in the failure text.
  CliResult Short = Cli({"lz", "info", "short.lz", "--json"});
  EXPECT_EQ(Short.Code, 1);
  EXPECT_EQ(Parse(Short)["header"], nullptr);
  EXPECT_NE(Parse(Short)["failure"].get<std::string>().find("truncated"), std::string::npos);

  CliResult Flags = Cli({"flags", "get", "img", "b", "--json"});
  EXPECT_EQ(Flags.Code, 0);
  json Mode = Parse(Flags);
  EXPECT_EQ(Mode["pak"], "g\\b");
  EXPECT_EQ(Mode["mode"], "force");
  EXPECT_EQ(Mode["stored"], 2);
  EXPECT_EQ(Mode["note"], nullptr);
  // Pak a has no installflags file, which reads as auto. The null in stored tells this apart from
  // a file that holds 0.
  CliResult Auto = Cli({"flags", "get", "img", "a", "--json"});
  EXPECT_EQ(Parse(Auto)["mode"], "auto");
  EXPECT_EQ(Parse(Auto)["stored"], nullptr);
  EXPECT_EQ(Parse(Auto)["file_exists"], false);
}

}  // namespace
