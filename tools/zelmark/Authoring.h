// Host-side authoring of repository files: pak headers with their CRC, package
// lists, the "current" number file and install-mode files. The byte layouts
// are written out here with their own offsets, so tests that build fixtures
// with these functions check the product's reading against a second source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelmark {

namespace pakhdr {
constexpr size_t kSignature = 0, kVersion = 4, kHeaderSize = 8, kCrc = 12, kReserved = 16, kDatecode = 24;
constexpr size_t kRevision = 32, kGroup = 288, kName = 544, kTypeGuid = 800;
constexpr size_t kFieldsEnd = 816;  // a pak.hdr holds at least this much
constexpr size_t kTextField = 256;  // text fields: at most 255 characters and a NUL
constexpr uint32_t kSignatureValue = 0x676B7069;  // "ipkg"
constexpr uint32_t kVersionValue = 0x00030001;
}  // namespace pakhdr

// A GUID as its 16 bytes in the UEFI layout (first three fields little-endian).
using GuidBytes = std::array<uint8_t, 16>;
// 3C933922-AC98-43A5-B320-026D61A8A68C, the type of the paks that are installed.
extern const GuidBytes kPakTypeGuid;
// "3C933922-AC98-43A5-B320-026D61A8A68C" (case-insensitive) -> bytes.
std::optional<GuidBytes> ParseGuid(const std::string &Text);
std::string FormatGuid(const GuidBytes &Guid);

struct PakHeaderSpec {
  uint32_t Signature = pakhdr::kSignatureValue;
  uint32_t Version = pakhdr::kVersionValue;
  uint32_t HeaderSize = pakhdr::kFieldsEnd;
  std::array<uint8_t, 8> Reserved{};
  uint64_t Datecode = 0;  // stored little-endian
  // Copied into their 256-byte fields; longer text fills the field without a NUL.
  std::string Revision, Group, Name;
  GuidBytes TypeGuid = kPakTypeGuid;
  // The file's length: at least the fields and HeaderSize, unless set smaller.
  std::optional<size_t> FileSize;
  // The stored CRC; without it, the CRC of the first HeaderSize bytes.
  std::optional<uint32_t> Crc;
};

// The standard CRC-32 (IEEE 802.3, reflected), as CalculateCrc32 computes it.
uint32_t Crc32(const uint8_t *Data, size_t Size);
// The CRC over the first HeaderSize bytes with the CRC field taken as zero;
// nullopt when HeaderSize is beyond the bytes or they cannot hold the field.
std::optional<uint32_t> PakHeaderCrc(const std::vector<uint8_t> &Bytes, uint32_t HeaderSize);
std::vector<uint8_t> BuildPakHeader(const PakHeaderSpec &Spec);

// A decoded pak.hdr: the fields as stored, whatever they hold.
struct PakHeaderView {
  size_t FileSize = 0;
  uint32_t Signature = 0, Version = 0, HeaderSize = 0, StoredCrc = 0;
  std::optional<uint32_t> ComputedCrc;  // nullopt when HeaderSize is beyond the file
  std::array<uint8_t, 8> Reserved{};
  uint64_t Datecode = 0;
  // Text up to the NUL, or the whole field; the flags say whether a NUL was there.
  std::string Revision, Group, Name;
  bool RevisionTerminated = false, GroupTerminated = false, NameTerminated = false;
  GuidBytes TypeGuid{};
};
// nullopt for a file shorter than the fields.
std::optional<PakHeaderView> DecodePakHeader(const std::vector<uint8_t> &Bytes);

// The host path, relative to Repository, of the directory a list line names
// ('\\' separates directories on the device).
std::string HostPathOfLine(const std::string &Line);

// Package list content: each line followed by LF, or CR LF.
std::vector<uint8_t> PackageListBytes(const std::vector<std::string> &Lines, bool Crlf);
// The 8-byte little-endian number file "current".
std::vector<uint8_t> CurrentBytes(uint64_t ListNumber);
// The install mode as 4 little-endian bytes, in front of the Rest of an existing file.
std::vector<uint8_t> InstallFlagsBytes(uint32_t Mode, const std::vector<uint8_t> &Rest = {});

uint32_t ReadLe32(const uint8_t *P);
uint64_t ReadLe64(const uint8_t *P);
void PutLe32(uint8_t *P, uint32_t V);
void PutLe64(uint8_t *P, uint64_t V);

// "auto", "disable", "force" <-> 0, 1, 2.
std::optional<uint32_t> ParseInstallMode(const std::string &Text);
std::string InstallModeName(uint32_t Mode);  // "auto", ..., or "unknown (7)"

// A date code from 16 hexadecimal digits; the current UTC time as the digits
// 00YYYYMMDDHHMMSS, so date codes of later builds compare larger.
std::optional<uint64_t> ParseDatecode(const std::string &Hex16);
uint64_t DatecodeNow();
std::string FormatDatecode(uint64_t Datecode);  // 16 upper-case digits

}  // namespace zelmark
