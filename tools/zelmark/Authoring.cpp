/*
 * Converts pak headers, package lists, the number and mode files, GUIDs and date codes to bytes or
 * text, and several of them back. Multi-byte numbers are split and joined by shifts, so the
 * results do not depend on the host's byte order. BuildPakHeader and DecodePakHeader share the
 * pakhdr offsets and PakHeaderCrc, so a header built with default sizes and no CRC override
 * decodes with equal stored and computed CRCs. Parsers answer malformed text with nullopt.
 */
#include "tools/zelmark/Authoring.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "storage/ProductConstants.h"

namespace zelmark {

const GuidBytes kPakTypeGuid = {0x22, 0x39, 0x93, 0x3C, 0x98, 0xAC, 0xA5, 0x43,
                                0xB3, 0x20, 0x02, 0x6D, 0x61, 0xA8, 0xA6, 0x8C};

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would reach
// the sign bit. The caller must provide four readable bytes.
uint32_t ReadLe32(const uint8_t *P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }
uint64_t ReadLe64(const uint8_t *P) { return uint64_t(ReadLe32(P)) | uint64_t(ReadLe32(P + 4)) << 32; }
void PutLe32(uint8_t *P, uint32_t V) {
  for (int I = 0; I < 4; I++) P[I] = uint8_t(V >> (8 * I));
}
void PutLe64(uint8_t *P, uint64_t V) {
  for (int I = 0; I < 8; I++) P[I] = uint8_t(V >> (8 * I));
}

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Does not check the length: Text must hold at least Pos + Digits characters. Beyond 16 digits the
// first ones would be shifted out.
std::optional<uint64_t> ParseHex(const std::string &Text, size_t Pos, size_t Digits) {
  uint64_t V = 0;
  for (size_t I = 0; I < Digits; I++) {
    int D = HexDigit(Text[Pos + I]);
    if (D < 0) return std::nullopt;
    V = V << 4 | uint64_t(D);
  }
  return V;
}

void PutText(std::vector<uint8_t> &Bytes, size_t Offset, const std::string &Text) {
  // The limit keeps long text out of the next field. No NUL is written; for shorter text the
  // zero-filled buffer supplies it.
  std::memcpy(Bytes.data() + Offset, Text.data(), std::min(Text.size(), pakhdr::kTextField));
}

std::string GetText(const std::vector<uint8_t> &Bytes, size_t Offset, bool &Terminated) {
  const char *Field = reinterpret_cast<const char *>(Bytes.data() + Offset);
  // Stops at the field's end, so a field without a NUL is not read on into its neighbour.
  size_t Len = strnlen(Field, pakhdr::kTextField);
  Terminated = Len < pakhdr::kTextField;
  return std::string(Field, Len);
}

}  // namespace

std::optional<GuidBytes> ParseGuid(const std::string &Text) {
  // 8-4-4-4-12 hexadecimal digits.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') return std::nullopt;
  // The length and dashes are already checked, so these offsets lie inside Text.
  auto A = ParseHex(Text, 0, 8), B = ParseHex(Text, 9, 4), C = ParseHex(Text, 14, 4);
  if (!A || !B || !C) return std::nullopt;
  GuidBytes G{};
  PutLe32(G.data(), uint32_t(*A));
  G[4] = uint8_t(*B), G[5] = uint8_t(*B >> 8);
  G[6] = uint8_t(*C), G[7] = uint8_t(*C >> 8);
  // Where each byte of the last two groups starts; they are stored in written order, and the step
  // from 21 to 24 skips a dash.
  const size_t Positions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int I = 0; I < 8; I++) {
    auto Byte = ParseHex(Text, Positions[I], 2);
    if (!Byte) return std::nullopt;
    G[8 + I] = uint8_t(*Byte);
  }
  return G;
}

std::string FormatGuid(const GuidBytes &G) {
  char Out[40];
  std::snprintf(Out, sizeof(Out), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", ReadLe32(G.data()),
                unsigned(G[4] | G[5] << 8), unsigned(G[6] | G[7] << 8), G[8], G[9], G[10], G[11], G[12], G[13], G[14],
                G[15]);
  return Out;
}

uint32_t Crc32(const uint8_t *Data, size_t Size) {
  // With a null buffer zlib returns its starting value, which is also the result for empty data.
  uLong Crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  while (Size > 0) {
    // Passing the running Crc on makes the split invisible in the result.
    uInt Chunk = uInt(std::min<size_t>(Size, 1u << 30));
    Crc = crc32(Crc, Data, Chunk);
    Data += Chunk;
    Size -= Chunk;
  }
  return uint32_t(Crc);
}

std::optional<uint32_t> PakHeaderCrc(const std::vector<uint8_t> &Bytes, uint32_t HeaderSize) {
  if (HeaderSize > Bytes.size() || Bytes.size() < pakhdr::kCrc + 4) return std::nullopt;
  std::vector<uint8_t> Copy(Bytes.begin(), Bytes.begin() + HeaderSize);
  // Works on a copy to leave the caller's bytes intact. A HeaderSize of 14 covers only two bytes
  // of the field, hence the second bound.
  for (size_t I = pakhdr::kCrc; I < pakhdr::kCrc + 4 && I < Copy.size(); I++) Copy[I] = 0;
  return Crc32(Copy.data(), Copy.size());
}

std::vector<uint8_t> BuildPakHeader(const PakHeaderSpec &Spec) {
  // An explicit FileSize wins even below the end of the fields, which gives a truncated header.
  size_t Size = Spec.FileSize ? *Spec.FileSize : std::max<size_t>(pakhdr::kFieldsEnd, Spec.HeaderSize);
  // Fields are laid out in a full-size buffer and cut to the file size at the end.
  std::vector<uint8_t> Bytes(std::max(Size, pakhdr::kFieldsEnd), 0);
  PutLe32(&Bytes[pakhdr::kSignature], Spec.Signature);
  PutLe32(&Bytes[pakhdr::kVersion], Spec.Version);
  PutLe32(&Bytes[pakhdr::kHeaderSize], Spec.HeaderSize);
  std::copy(Spec.Reserved.begin(), Spec.Reserved.end(), Bytes.begin() + pakhdr::kReserved);
  PutLe64(&Bytes[pakhdr::kDatecode], Spec.Datecode);
  PutText(Bytes, pakhdr::kRevision, Spec.Revision);
  PutText(Bytes, pakhdr::kGroup, Spec.Group);
  PutText(Bytes, pakhdr::kName, Spec.Name);
  std::copy(Spec.TypeGuid.begin(), Spec.TypeGuid.end(), Bytes.begin() + pakhdr::kTypeGuid);
  // The cut must precede the CRC, because PakHeaderCrc compares HeaderSize with the final length:
  // FileSize 100 with HeaderSize 816 yields nullopt, and the stored CRC is then 0.
  Bytes.resize(Size);
  uint32_t Crc = 0;
  if (Spec.Crc) {
    Crc = *Spec.Crc;
  } else if (auto Computed = PakHeaderCrc(Bytes, Spec.HeaderSize)) {
    Crc = *Computed;
  }
  // A file cut below 16 bytes has no room for the whole field, so none is stored.
  if (Bytes.size() >= pakhdr::kCrc + 4) PutLe32(&Bytes[pakhdr::kCrc], Crc);
  return Bytes;
}

std::optional<PakHeaderView> DecodePakHeader(const std::vector<uint8_t> &Bytes) {
  // This one check covers the fixed offsets read below. HeaderSize comes from the file and is left
  // to PakHeaderCrc to judge.
  if (Bytes.size() < pakhdr::kFieldsEnd) return std::nullopt;
  PakHeaderView V;
  V.FileSize = Bytes.size();
  V.Signature = ReadLe32(&Bytes[pakhdr::kSignature]);
  V.Version = ReadLe32(&Bytes[pakhdr::kVersion]);
  V.HeaderSize = ReadLe32(&Bytes[pakhdr::kHeaderSize]);
  V.StoredCrc = ReadLe32(&Bytes[pakhdr::kCrc]);
  V.ComputedCrc = PakHeaderCrc(Bytes, V.HeaderSize);
  std::copy_n(Bytes.begin() + pakhdr::kReserved, 8, V.Reserved.begin());
  V.Datecode = ReadLe64(&Bytes[pakhdr::kDatecode]);
  V.Revision = GetText(Bytes, pakhdr::kRevision, V.RevisionTerminated);
  V.Group = GetText(Bytes, pakhdr::kGroup, V.GroupTerminated);
  V.Name = GetText(Bytes, pakhdr::kName, V.NameTerminated);
  std::copy_n(Bytes.begin() + pakhdr::kTypeGuid, 16, V.TypeGuid.begin());
  return V;
}

std::string HostPathOfLine(const std::string &Line) {
  std::string Out = Line;
  for (char &C : Out) {
    if (C == '\\') C = '/';
  }
  return Out;
}

std::vector<uint8_t> PackageListBytes(const std::vector<std::string> &Lines, bool Crlf) {
  std::vector<uint8_t> Out;
  for (const std::string &Line : Lines) {
    Out.insert(Out.end(), Line.begin(), Line.end());
    if (Crlf) Out.push_back('\r');
    Out.push_back('\n');
  }
  return Out;
}

std::vector<uint8_t> CurrentBytes(uint64_t ListNumber) {
  std::vector<uint8_t> Out(CURRENT_LIST_BYTES);
  PutLe64(Out.data(), ListNumber);
  return Out;
}

std::vector<uint8_t> InstallFlagsBytes(uint32_t Mode, const std::vector<uint8_t> &Rest) {
  // Large enough for the mode even when Rest is empty. Rest is copied from offset 0, so its first
  // four bytes are the ones the mode then replaces.
  std::vector<uint8_t> Out(std::max<size_t>(INSTALL_FLAGS_BYTES, Rest.size()));
  std::copy(Rest.begin(), Rest.end(), Out.begin());
  PutLe32(Out.data(), Mode);
  return Out;
}

std::optional<uint32_t> ParseInstallMode(const std::string &Text) {
  if (Text == "auto") return 0;
  if (Text == "disable") return 1;
  if (Text == "force") return 2;
  return std::nullopt;
}

std::string InstallModeName(uint32_t Mode) {
  switch (Mode) {
    case 0: return "auto";
    case 1: return "disable";
    case 2: return "force";
    default: return "unknown (" + std::to_string(Mode) + ")";
  }
}

std::optional<uint64_t> ParseDatecode(const std::string &Hex16) {
  std::string Digits = Hex16;
  // Only a prefix with exactly 16 digits is stripped; "0x1" keeps its prefix and fails the length
  // check.
  if (Digits.size() == 18 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) Digits = Digits.substr(2);
  if (Digits.size() != 16) return std::nullopt;
  return ParseHex(Digits, 0, 16);
}

uint64_t DatecodeNow() {
  std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  char Digits[64];
  // The decimal digits are then read as hexadecimal, so 2024-05-06 07:08:09 becomes
  // 0x0020240506070809.
  std::snprintf(Digits, sizeof(Digits), "00%04d%02d%02d%02d%02d%02d", Utc.tm_year + 1900, Utc.tm_mon + 1, Utc.tm_mday,
                Utc.tm_hour, Utc.tm_min, Utc.tm_sec);
  // The dereference relies on the text being 16 decimal digits, which holds for four-digit years.
  return *ParseHex(Digits, 0, 16);
}

std::string FormatDatecode(uint64_t Datecode) {
  char Out[20];
  std::snprintf(Out, sizeof(Out), "%016llX", static_cast<unsigned long long>(Datecode));
  return Out;
}

}  // namespace zelmark
