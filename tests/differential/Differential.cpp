// The differential check of the toolkit against the installer over whole
// trees of fixtures: the ones the unit, whole-run and sweep tests built
// (collected with ZELMARK_FIXTURE_DUMP), the fuzz targets' devices around the
// seed corpus, and partitions given by a script (the e2e boots).
//
//   zelmark_differential corpus DIR          DIR/*/image and DIR/*/os
//   zelmark_differential pair IMAGE OS [MIB]
//   zelmark_differential fuzz TARGET FILE... TARGET: fuzz_pak_header, ...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzFixtures.h"
#include "tests/support/Differential.h"
#include "tools/zelmark/HostFiles.h"

namespace fs = std::filesystem;

namespace {

int Report(const std::string &What, const std::vector<std::string> &Disagreements) {
  for (const std::string &D : Disagreements) std::printf("DIFFERS: %s: %s\n", What.c_str(), D.c_str());
  return Disagreements.empty() ? 0 : 1;
}

// A disagreement, or a fixture the tools cannot load at all.
int Check(const std::string &What, const fs::path &Image, const fs::path &Os, uint64_t MiB = 20) {
  try {
    return Report(What, differential::Compare(Image, Os, MiB));
  } catch (const std::exception &E) {
    std::printf("DIFFERS: %s: %s\n", What.c_str(), E.what());
    return 1;
  }
}

using Builder = void (*)(hostfw::VolumeView, hostfw::VolumeView, const fuzzfixtures::Bytes &);
const std::map<std::string, Builder> kBuilders = {
    {"fuzz_pak_header", fuzzfixtures::PakHeader},     {"fuzz_package_list", fuzzfixtures::PackageList},
    {"fuzz_version_file", fuzzfixtures::VersionFile}, {"fuzz_flags_file", fuzzfixtures::FlagsFile},
    {"fuzz_lz_container", fuzzfixtures::LzContainer},
};

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  if (Args.size() >= 2 && Args[0] == "corpus") {
    int Failed = 0, Count = 0;
    std::vector<fs::path> Dirs;
    for (const fs::directory_entry &E : fs::directory_iterator(Args[1])) {
      if (E.is_directory() && fs::exists(E.path() / "image")) Dirs.push_back(E.path());
    }
    std::sort(Dirs.begin(), Dirs.end());
    for (const fs::path &D : Dirs) {
      std::vector<uint8_t> Text = zelmark::ReadHostFile(D / "origin");
      std::string Origin(Text.begin(), Text.end());
      while (!Origin.empty() && Origin.back() == '\n') Origin.pop_back();
      Failed += Check(D.filename().string() + " (" + Origin + ")", D / "image", D / "os");
      Count++;
    }
    std::printf("differential: %d fixtures, %d disagree\n", Count, Failed);
    return Failed == 0 && Count > 0 ? 0 : 1;
  }
  if ((Args.size() == 3 || Args.size() == 4) && Args[0] == "pair") {
    int Failed = Check(Args[1], Args[1], Args[2], Args.size() == 4 ? std::stoull(Args[3]) : 20);
    std::printf("differential: %s: %s\n", Args[1].c_str(), Failed ? "DISAGREES" : "plan, repo check and run agree");
    return Failed;
  }
  if (Args.size() >= 2 && Args[0] == "fuzz" && kBuilders.count(Args[1])) {
    int Failed = 0, Count = 0;
    fs::path Work = zelmark::MakeTempDir("zelmark-differential");
    for (size_t I = 2; I < Args.size(); I++) {
      fs::path Case = Work / std::to_string(I);
      {
        zelmark::SimulatedDevice Device(zelmark::DeviceLayout::Empty());
        hostfw::Firmware &Fw = Device.Firmware();
        kBuilders.at(Args[1])(Fw.View(Device.ImagePartition()), Fw.View(Device.OsPartition()), zelmark::ReadHostFile(Args[I]));
        Fw.WriteBackToHostDir(Device.ImagePartition(), Case / "image");
        Fw.WriteBackToHostDir(Device.OsPartition(), Case / "os");
      }
      Failed += Check(Args[1] + " " + Args[I], Case / "image", Case / "os");
      Count++;
    }
    std::error_code Ec;
    fs::remove_all(Work, Ec);
    std::printf("differential: %s: %d inputs, %d disagree\n", Args[1].c_str(), Count, Failed);
    return Failed == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s corpus DIR | pair IMAGE OS [MIB] | fuzz TARGET FILE...\n", argv[0]);
  return 2;
}
