// Repository fixtures built from the header layout: "pak.hdr" bytes with a
// correct CRC-32, pak directories with their flags directory, and the
// "current" number file with its package list.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostfw/HostFirmware.h"
#include "install/InstallMode.h"
#include "repository/Pak.h"
#include "tools/zelmark/Authoring.h"

namespace pakfixture {

struct HeaderFields {
  uint32_t Signature = PAK_SIGNATURE;
  uint32_t Version = PAK_HEADER_VERSION;
  uint64_t Datecode = 0x0000000120260101ull;
  std::string Revision = "1.0";
  std::string PakGroupName = "group";
  std::string PakName = "pak";
  EFI_GUID PakTypeGuid = PAK_TYPE_GUID;
  size_t FileSize = sizeof(PAK_HEADER);  // bytes past the fields are zero
  // Default: the whole file.
  std::optional<uint32_t> HeaderSize;
  // Runs on the bytes after the fields are laid out and before the CRC is
  // computed; for changes the fields above cannot express.
  std::function<void(std::vector<uint8_t> &)> Edit;
  // Runs after the CRC is stored: a change here breaks the CRC.
  std::function<void(std::vector<uint8_t> &)> EditAfterCrc;
};

inline uint32_t Crc32(const uint8_t *Data, size_t Size) { return zelmark::Crc32(Data, Size); }

// Laid out by the CLI's own header writer, which names the offsets itself, so
// the product's reading is checked against a second description of the format.
// Text fields are copied up to their 256 bytes; a longer string fills the
// field without a terminator.
inline std::vector<uint8_t> HeaderBytes(const HeaderFields &F = {}) {
  zelmark::PakHeaderSpec Spec;
  Spec.Signature = F.Signature;
  Spec.Version = F.Version;
  Spec.HeaderSize = F.HeaderSize.value_or((uint32_t)F.FileSize);
  Spec.Datecode = F.Datecode;
  Spec.Revision = F.Revision;
  Spec.Group = F.PakGroupName;
  Spec.Name = F.PakName;
  std::memcpy(Spec.TypeGuid.data(), &F.PakTypeGuid, sizeof(EFI_GUID));
  Spec.FileSize = F.FileSize;
  std::vector<uint8_t> B = zelmark::BuildPakHeader(Spec);
  if (F.Edit) {
    F.Edit(B);
    if (B.size() >= 16) zelmark::PutLe32(&B[offsetof(PAK_HEADER, HdrCrc32)], zelmark::PakHeaderCrc(B, Spec.HeaderSize).value_or(0));
  }
  if (F.EditAfterCrc) F.EditAfterCrc(B);
  return B;
}

inline std::vector<uint8_t> U32(uint32_t V) { return {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)}; }

// Repository\<Dir>\pak.hdr, and the flags directory named by the header with
// its "installflags" holding Mode.
inline void WritePak(hostfw::VolumeView V, const std::string &Dir, const HeaderFields &F = {}, uint32_t Mode = INSTALL_MODE_AUTO) {
  V.WriteFile("Repository\\" + Dir + "\\pak.hdr", HeaderBytes(F));
  V.WriteFile("Repository\\" + F.PakGroupName + "\\" + F.PakName + "\\installflags", U32(Mode));
}

// Repository\current selecting List, and Repository\<List>\packages.
inline void WriteList(hostfw::VolumeView V, uint64_t List, const std::string &Packages) {
  std::vector<uint8_t> Number(8);
  for (int I = 0; I < 8; I++) Number[I] = uint8_t(List >> (8 * I));
  V.WriteFile("Repository\\current", Number);
  V.WriteFile("Repository\\" + std::to_string(List) + "\\packages", Packages);
}

}  // namespace pakfixture
