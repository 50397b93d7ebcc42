// The devices the fuzz targets build around one input, shared with the
// differential check of the toolkit (tests/differential), which runs plan,
// repo check and the installer on the devices of the seed corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostfw/HostFirmware.h"
#include "install/InstallMode.h"
#include "tests/support/PakFixture.h"

namespace fuzzfixtures {

using Bytes = std::vector<uint8_t>;

// A pak "p" whose pak.hdr is the input, on the list.
inline void PakHeader(hostfw::VolumeView Img, hostfw::VolumeView, const Bytes &Input) {
  // The flags directory the seeds name, so valid headers get past its open.
  Img.MakeDir("Repository/group/pak");
  Img.WriteFile("Repository/p/pak.hdr", Input);
  pakfixture::WriteList(Img, 1, "p\n");
}

// The input is "current" (after a leading 'C') or list 1; the list's first
// line names a pak.
inline void PackageList(hostfw::VolumeView Img, hostfw::VolumeView, const Bytes &Input) {
  if (!Input.empty() && Input[0] == 'C') {
    Img.WriteFile("Repository/current", Bytes(Input.begin() + 1, Input.end()));
    Img.WriteFile("Repository/1/packages", std::string("a\nb\n"));
  } else {
    Img.WriteFile("Repository/current", Bytes{1, 0, 0, 0, 0, 0, 0, 0});
    Img.WriteFile("Repository/1/packages", Input);
  }
  pakfixture::WritePak(Img, "a");
}

// The pak's version file on the OS partition; the first byte picks the
// install mode.
inline void VersionFile(hostfw::VolumeView Img, hostfw::VolumeView Os, const Bytes &Input) {
  pakfixture::HeaderFields Fields;
  pakfixture::WritePak(Img, "p", Fields, Input.empty() ? 0 : Input[0] % 3);
  pakfixture::WriteList(Img, 1, "p\n");
  if (!Input.empty()) Os.WriteFile("zelmark/" + Fields.PakName + ".ver", Bytes(Input.begin() + 1, Input.end()));
}
inline const char *const kFlagsDir = "Repository\\group\\pak";

// The pak's installflags file.
inline void FlagsFile(hostfw::VolumeView Img, hostfw::VolumeView, const Bytes &Input) {
  pakfixture::WritePak(Img, "p");
  Img.WriteFile(std::string(kFlagsDir) + "/installflags", Input);
  pakfixture::WriteList(Img, 1, "p\n");
}
inline const char *const kContainer = "Repository\\p\\x.bin.lz";

// An image container of the pak.
inline void LzContainer(hostfw::VolumeView Img, hostfw::VolumeView, const Bytes &Input) {
  pakfixture::WritePak(Img, "p");
  Img.WriteFile(kContainer, Input);
  pakfixture::WriteList(Img, 1, "p\n");
}

}  // namespace fuzzfixtures
