// A simulated device with a repository for install tests: paks with their
// image files, version files on the OS partition, ".lz" containers made with
// the LZMA SDK encoder (lzma_alone), and whole install runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/InstallDecision.h"
#include "install/InstallMode.h"
#include "installer/ZelmarkInstaller.h"
#include "tests/support/PakFixture.h"
#include "tests/support/SimFixture.h"

namespace runfixture {

using Blob = std::vector<uint8_t>;
using Bytes = Blob;  // outside RunTest, where SimTest::Bytes() hides it

inline Blob FromString(const std::string &S) { return Blob(S.begin(), S.end()); }

// A version file as an installation writes it: the 8 date-code bytes, the
// revision and its NUL, zeros up to Size (264 unless told otherwise).
inline Blob VersionRecord(uint64_t Datecode, const std::string &Revision, size_t Size = sizeof(IMG_VER_RECORD)) {
  Blob R(8);
  for (int I = 0; I < 8; I++) R[I] = uint8_t(Datecode >> (8 * I));
  R.insert(R.end(), Revision.begin(), Revision.end());
  R.push_back(0);
  if (R.size() < Size) R.resize(Size, 0);
  return R;
}

// Text-like bytes that compress: words with stray bytes between them.
inline Blob SampleImage(size_t Size, uint32_t Seed) {
  static const char *const Words[] = {"kernel ", "zelmark ", "\r\n", "0xDEAD ", "image ", "CEKERNEL "};
  Blob Out;
  uint32_t X = Seed;
  auto Next = [&X] {
    X = X * 1664525u + 1013904223u;
    return X >> 8;
  };
  while (Out.size() < Size) {
    if (Next() % 3 == 0) {
      Out.push_back(uint8_t(Next()));
    } else {
      const char *W = Words[Next() % 6];
      Out.insert(Out.end(), W, W + std::strlen(W));
    }
  }
  Out.resize(Size);
  return Out;
}

inline bool EncoderAvailable() { return std::system("command -v lzma_alone >/dev/null 2>&1") == 0; }

// An ".lz" container of Data: the 13-byte header with the true size, then the
// raw stream. Empty on failure (and the test fails).
inline Blob Compress(const Blob &Data) {
  char Template[] = "/tmp/zelmark-run-XXXXXX";
  if (mkdtemp(Template) == nullptr) {
    ADD_FAILURE() << "no temporary directory";
    return {};
  }
  const std::string Dir = Template, In = Dir + "/in", Out = Dir + "/out.lz";
  std::ofstream(In, std::ios::binary).write((const char *)Data.data(), (std::streamsize)Data.size());
  const std::string Command = "lzma_alone e " + In + " " + Out + " -d16 >/dev/null 2>&1";
  Blob C;
  if (std::system(Command.c_str()) == 0) {
    std::ifstream F(Out, std::ios::binary);
    C.assign(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(Dir);
  if (C.size() < 13) {
    ADD_FAILURE() << "encoder failed: " << Command;
    return {};
  }
  for (int I = 0; I < 8; I++) C[5 + I] = uint8_t(uint64_t(Data.size()) >> (8 * I));
  return C;
}

// A device whose image partition holds a repository and whose OS partition
// receives the installation.
class RunTest : public SimTest {
 protected:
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

  static constexpr const char *kBanner = "Zelmark Installer, with updates to copy to OS partition\r\n";
  static constexpr const char *kSearching = "Searching for OS partition: CEKERNEL\r\n";
  static constexpr const char *kComplete = "Zelmark install complete (or not needed)\r\n";
  static std::string Head() { return std::string(kBanner) + kSearching; }
  static std::string Checking(const pakfixture::HeaderFields &F) {
    return "Checking " + F.PakGroupName + "\\" + F.PakName + "\\" + F.Revision + "\r\n";
  }
};

}  // namespace runfixture
