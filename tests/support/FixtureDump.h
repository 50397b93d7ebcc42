// Every fixture a test builds, collected for the differential check of the
// toolkit (tests/differential): with ZELMARK_FIXTURE_DUMP=DIR set, the image
// and OS partitions as a test hands them to the product are written to
// DIR/<hash>/image and DIR/<hash>/os (the same content once), with the test's
// name in DIR/<hash>/origin. Without it nothing happens. The volumes are read
// behind the firmware's back, so no call is counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostfw/HostFirmware.h"

namespace testsupport {

inline void DumpFixture(hostfw::Firmware &Fw, EFI_HANDLE Image, EFI_HANDLE Os) {
  const char *Root = std::getenv("ZELMARK_FIXTURE_DUMP");
  if (Root == nullptr || *Root == 0 || Image == nullptr || Os == nullptr) return;
  namespace fs = std::filesystem;
  std::string Key;
  size_t Bytes = 0;
  for (auto [Tag, Volume] : {std::pair{"image:", Image}, std::pair{"os:", Os}}) {
    for (const auto &[Path, Data] : Fw.View(Volume).Snapshot()) {
      // Names the host cannot hold, and fixtures too large to be worth a copy.
      for (size_t Start = 0, End; Start <= Path.size(); Start = End + 1) {
        End = Path.find('/', Start);
        if (End == std::string::npos) End = Path.size();
        if (End - Start > 255) return;
      }
      Bytes += Data.size();
      if (Bytes > (64u << 20)) return;
      Key += Tag + Path + '\0' + std::string(Data.begin(), Data.end()) + '\0';
    }
  }
  char Name[32];
  std::snprintf(Name, sizeof(Name), "%016zx", std::hash<std::string>{}(Key));
  fs::path Dir = fs::path(Root) / Name;
  std::error_code Ec;
  if (fs::exists(Dir, Ec)) return;
  fs::path Temp = fs::path(Root) / (std::string(Name) + ".part");
  fs::remove_all(Temp, Ec);
  fs::create_directories(Temp / "image");
  fs::create_directories(Temp / "os");
  Fw.WriteBackToHostDir(Image, Temp / "image");
  Fw.WriteBackToHostDir(Os, Temp / "os");
  const ::testing::TestInfo *Test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::ofstream(Temp / "origin") << (Test ? std::string(Test->test_suite_name()) + "." + Test->name() : "?") << "\n";
  fs::rename(Temp, Dir, Ec);
}

}  // namespace testsupport
