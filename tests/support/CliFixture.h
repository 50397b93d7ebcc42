// Running the built zelmark binary from tests (through the tools' process
// runner), and small host-file helpers.
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/zelmark/Cli.h"
#include "tools/zelmark/SampleData.h"
#include "tools/zelmark/Spawn.h"

namespace clitest {

namespace fs = std::filesystem;

struct CliResult {
  int Code = -1;
  std::string Out, Err;
};

inline fs::path Binary() { return fs::path(ZELMARK_BINARY_DIR) / "zelmark"; }

inline std::string ReadText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

inline std::vector<uint8_t> ReadBytes(const fs::path &Path) {
  std::string S = ReadText(Path);
  return std::vector<uint8_t>(S.begin(), S.end());
}

inline void WriteBytes(const fs::path &Path, const std::vector<uint8_t> &Data) {
  fs::create_directories(Path.parent_path());
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
}

inline void WriteText(const fs::path &Path, const std::string &Text) {
  WriteBytes(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// Runs zelmark with Args in Cwd; standard input is empty.
inline CliResult RunCli(const std::vector<std::string> &Args, const fs::path &Cwd) {
  std::vector<std::string> Argv = {Binary().string()};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  zelmark::ProcessOptions Options;
  Options.WorkDir = Cwd;  // relative paths in Args resolve there
  Options.SeparateErrors = true;
  CliResult R;
  try {
    zelmark::ProcessResult P = zelmark::RunProcess(Argv, Options);
    R.Code = P.ExitCode;
    R.Out = std::move(P.Output);
    R.Err = std::move(P.Errors);
  } catch (const zelmark::CommandError &E) {
    ADD_FAILURE() << "cannot start " << Argv[0] << ": " << E.what();
  }
  return R;
}

// Every file below Root: relative path -> content.
inline std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path &Root) {
  std::map<std::string, std::vector<uint8_t>> Out;
  if (!fs::exists(Root)) return Out;
  for (const fs::directory_entry &E : fs::recursive_directory_iterator(Root)) {
    std::string Rel = fs::relative(E.path(), Root).generic_string();
    if (E.is_directory()) Out[Rel + "/"] = {};
    else Out[Rel] = ReadBytes(E.path());
  }
  return Out;
}

inline uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}
inline uint64_t Le64(const std::vector<uint8_t> &B, size_t At) { return Le32(B, At) | uint64_t(Le32(B, At + 4)) << 32; }
inline void PutLe32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) B[At + size_t(I)] = uint8_t(V >> (8 * I));
}

// The header CRC as the format defines it, computed here independently.
inline uint32_t HeaderCrc(std::vector<uint8_t> Bytes, uint32_t HeaderSize) {
  for (size_t I = 12; I < 16; I++) Bytes[I] = 0;
  return uint32_t(crc32(0, Bytes.data(), HeaderSize));
}

// A fresh directory per test, removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Pattern = (fs::temp_directory_path() / "zelmark-cli-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    Dir = Pattern;
    ASSERT_TRUE(fs::exists(Binary())) << Binary() << " is not built";
  }
  void TearDown() override {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }
  CliResult Cli(const std::vector<std::string> &Args) { return RunCli(Args, Dir); }
  // Files whose names mark them as the CLI's temporaries.
  std::vector<std::string> LeftoverTemps() const {
    std::vector<std::string> Out;
    for (const fs::directory_entry &E : fs::recursive_directory_iterator(Dir)) {
      if (E.path().filename().string().find(".tmp-") != std::string::npos) Out.push_back(E.path().string());
    }
    return Out;
  }
  // Words and stray bytes, so they compress a little.
  static std::vector<uint8_t> Sample(size_t Size, uint32_t Seed) {
    return zelmark::SampleBytes(Size, Seed, zelmark::SampleKind::TextWithStrayBytes);
  }

  fs::path Dir;
};

// A repository built through the CLI itself: init, paks with their headers
// and flags directories, and a current list naming them.
struct PakSpec {
  std::string Line, Group, Name, Revision, Datecode;
};

inline ::testing::AssertionResult MakePak(const fs::path &Image, const PakSpec &P,
                                          const std::vector<std::string> &Extra = {}) {
  std::string HostDir = P.Line;
  for (char &C : HostDir) {
    if (C == '\\') C = '/';
  }
  std::vector<std::string> Args = {"pak",        "create", (Image / "Repository" / HostDir).string(), "--group", P.Group,
                                   "--name",     P.Name,   "--revision", P.Revision,                 "--datecode",
                                   P.Datecode};
  Args.insert(Args.end(), Extra.begin(), Extra.end());
  CliResult R = RunCli(Args, Image.parent_path());
  if (R.Code != 0) return ::testing::AssertionFailure() << "pak create: " << R.Err;
  fs::create_directories(Image / "Repository" / P.Group / P.Name);
  return ::testing::AssertionSuccess();
}

// The plan's table row of a pak: the verdict column's text.
inline std::string PlanVerdict(const std::string &Plan, const std::string &Pak) {
  std::istringstream Lines(Plan);
  for (std::string Line; std::getline(Lines, Line);) {
    size_t At = Line.find("  " + Pak + "  ");
    if (At == std::string::npos) continue;
    size_t V = Line.find("install: ");
    if (V == std::string::npos) V = Line.find("keep: ");
    return V == std::string::npos ? "" : Line.substr(V);
  }
  return "";
}
// "    name      123 bytes..." lines of the files section.
inline std::map<std::string, uint64_t> PlannedFiles(const std::string &Plan) {
  std::map<std::string, uint64_t> Out;
  std::istringstream Lines(Plan);
  for (std::string Line; std::getline(Lines, Line);) {
    std::istringstream Words(Line);
    std::string Name, Unit;
    uint64_t Bytes = 0;
    if (Line.rfind("    ", 0) == 0 && (Words >> Name >> Bytes >> Unit) && Unit == "bytes") Out[Name] = Bytes;
  }
  return Out;
}

}  // namespace clitest
