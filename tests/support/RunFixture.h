// A simulated device with a repository for install tests: paks with their
// image files, version files on the OS partition, ".lz" containers, and whole
// install runs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/InstallDecision.h"
#include "install/InstallMode.h"
#include "installer/ZelmarkInstaller.h"
#include "tests/support/Containers.h"
#include "tests/support/PakFixture.h"
#include "tests/support/SimFixture.h"
#include "tests/support/Transcript.h"
#include "tools/zelmark/SampleData.h"
#include "tools/zelmark/VersionRecord.h"

namespace runfixture {

using Blob = std::vector<uint8_t>;
using Bytes = Blob;  // outside RunTest, where SimTest::Bytes() hides it

inline Blob FromString(const std::string &S) { return Blob(S.begin(), S.end()); }

// A version file as an installation writes it: the 8 date-code bytes, the
// revision and its NUL, zeros up to Size (264 unless told otherwise).
inline Blob VersionRecord(uint64_t Datecode, const std::string &Revision, size_t Size = sizeof(IMG_VER_RECORD)) {
  return zelmark::VersionRecordBytes(Datecode, Revision, Size);
}

// Text-like bytes that compress: words with stray bytes between them.
inline Blob SampleImage(size_t Size, uint32_t Seed) {
  return zelmark::SampleBytes(Size, Seed, zelmark::SampleKind::TextWithStrayBytes);
}

// An ".lz" container of Data: the 13-byte header with the true size, then the
// raw stream (64 KiB dictionary).
inline Blob Compress(const Blob &Data) { return testsupport::Compress(Data); }

// A device whose image partition holds a repository and whose OS partition
// receives the installation.
class RunTest : public SimTest {
 protected:
  using SimTest::SimTest;
  hostfw::VolumeView Repo() { return Fw.View(ImagePart); }
  hostfw::VolumeView Os() { return Fw.View(OsPart); }

  // Repository\<Dir> with its "pak.hdr", its image files (name -> bytes) and
  // its flags directory; Mode is written to "installflags" unless NoFlags.
  void AddPak(const std::string &Dir, const pakfixture::HeaderFields &F, const std::map<std::string, Blob> &Files = {},
              uint32_t Mode = INSTALL_MODE_AUTO, bool NoFlags = false) {
    if (NoFlags) {
      Repo().WriteFile("Repository\\" + Dir + "\\pak.hdr", pakfixture::HeaderBytes(F));
      Repo().MakeDir("Repository\\" + F.PakGroupName + "\\" + F.PakName);
    } else {
      pakfixture::WritePak(Repo(), Dir, F, Mode);
    }
    for (const auto &[Name, Data] : Files) Repo().WriteFile("Repository\\" + Dir + "\\" + Name, Data);
  }
  // The header fields of a pak named Name in group "group".
  static pakfixture::HeaderFields Fields(const std::string &Name, uint64_t Datecode = 0x0000000120260101ull,
                                         const std::string &Revision = "1.0") {
    pakfixture::HeaderFields F;
    F.PakName = Name;
    F.Datecode = Datecode;
    F.Revision = Revision;
    return F;
  }
  void List(const std::string &Packages, uint64_t Number = 1) { pakfixture::WriteList(Repo(), Number, Packages); }

  // zelmark\<PakName>.ver as an earlier installation of F left it.
  void InstalledBefore(const pakfixture::HeaderFields &F) {
    Os().WriteFile("zelmark\\" + F.PakName + ".ver", VersionRecord(F.Datecode, F.Revision));
  }
  std::optional<Blob> Version(const std::string &PakName) { return Os().ReadFile("zelmark\\" + PakName + ".ver"); }
  std::optional<Blob> Flags(const pakfixture::HeaderFields &F) {
    return Repo().ReadFile("Repository\\" + F.PakGroupName + "\\" + F.PakName + "\\installflags");
  }

  // One whole run, as the firmware starts the application. With Mask set, the
  // image carries the debug-mask protocol (DEBUG_INFO needs it).
  EFI_STATUS Run(std::optional<UINTN> Mask = std::nullopt) {
    testsupport::DumpFixture(Fw, ImagePart, OsPart);
    Image = Fw.CreateImage(ImagePart);
    if (Mask) Fw.InstallDebugMask(Image, *Mask);
    Fw.ClearCaptures();
    return ZelmarkInstallerEntryPoint(Image, Fw.SystemTable());
  }

  std::vector<std::string> DebugTexts(UINTN Level) const {
    std::vector<std::string> Out;
    for (const hostfw::DebugMessage &M : Fw.DebugMessages())
      if (M.Level == Level) Out.push_back(M.Text);
    return Out;
  }

  static constexpr const char *kBanner = testsupport::kBanner;
  static constexpr const char *kSearching = testsupport::kSearching;
  static constexpr const char *kComplete = testsupport::kComplete;
  static std::string Head() { return std::string(kBanner) + kSearching; }
  static std::string Checking(const pakfixture::HeaderFields &F) {
    return "Checking " + F.PakGroupName + "\\" + F.PakName + "\\" + F.Revision + "\r\n";
  }
};

}  // namespace runfixture
