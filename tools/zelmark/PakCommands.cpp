// zelmark pak create / pak show: writing and decoding "pak.hdr".
#include <cstdio>
#include <iostream>

#include "repository/Pak.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

std::string CheckText(const std::string &What, const std::string &Text, bool IsName) {
  if (Text.size() > PAK_NAME_FIELD - 1) throw UsageError(What + " is " + std::to_string(Text.size()) + " characters long; at most 255 fit");
  for (unsigned char C : Text) {
    if (C < 0x20 || C > 0x7E) throw UsageError(What + " must be printable ASCII");
  }
  if (IsName) {
    std::string Why = HeaderNameProblem(Text);
    if (!Why.empty()) throw UsageError(What + " '" + Text + "' " + Why);
  }
  return Text;
}

int Create(const ParsedArgs &P) {
  if (P.Has("--datecode") == P.Has("--datecode-now")) throw UsageError("give one of --datecode HEX16 and --datecode-now");

  PakHeaderSpec Spec;
  Spec.Group = CheckText("--group", P.Get("--group"), true);
  Spec.Name = CheckText("--name", P.Get("--name"), true);
  Spec.Revision = CheckText("--revision", P.Get("--revision"), false);
  if (P.Has("--datecode")) {
    auto Datecode = ParseDatecode(P.Get("--datecode"));
    if (!Datecode) throw UsageError("--datecode wants 16 hexadecimal digits, got '" + P.Get("--datecode") + "'");
    Spec.Datecode = *Datecode;
  } else {
    Spec.Datecode = DatecodeNow();
  }
  if (P.Has("--type-guid")) {
    auto Guid = ParseGuid(P.Get("--type-guid"));
    if (!Guid) throw UsageError("--type-guid wants a GUID such as 3C933922-AC98-43A5-B320-026D61A8A68C");
    Spec.TypeGuid = *Guid;
  }
  if (P.Has("--header-size")) Spec.HeaderSize = uint32_t(ParseNumberIn(P.Get("--header-size"), "--header-size", 0, 1 << 20));

  fs::path Dir = P.Positional[0];
  std::error_code Ec;
  if (fs::exists(Dir, Ec) && !fs::is_directory(Dir, Ec)) throw CommandError(Dir.string() + ": not a directory");
  fs::create_directories(Dir, Ec);
  if (Ec) throw CommandError(Dir.string() + ": " + Ec.message());
  std::vector<uint8_t> Bytes = BuildPakHeader(Spec);
  WriteFileAtomically(Dir / PAK_HEADER_FILE_A.Text, Bytes);
  auto View = DecodePakHeader(Bytes);
  std::printf("%s: %s\\%s revision %s, date code %s, %zu bytes, CRC-32 0x%08X\n", (Dir / PAK_HEADER_FILE_A.Text).c_str(),
              Spec.Group.c_str(), Spec.Name.c_str(), Spec.Revision.c_str(), FormatDatecode(Spec.Datecode).c_str(),
              Bytes.size(), View->StoredCrc);
  return 0;
}

std::string Printable(const std::string &Text) {
  std::string Out;
  for (unsigned char C : Text) {
    if (C >= 0x20 && C < 0x7F && C != '\\') {
      Out += char(C);
    } else {
      char Esc[8];
      std::snprintf(Esc, sizeof(Esc), "\\x%02X", C);
      Out += Esc;
    }
  }
  return Out;
}

int Show(const ParsedArgs &P) {
  fs::path Path = P.Positional[0];
  std::error_code Ec;
  if (!IsStandardStream(Path) && fs::is_directory(Path, Ec)) Path /= PAK_HEADER_FILE_A.Text;
  std::vector<uint8_t> Bytes = ReadHostFile(Path);
  std::printf("%-18s %s (%zu bytes)\n", "file:", Path.c_str(), Bytes.size());
  auto V = DecodePakHeader(Bytes);
  if (!V) {
    std::printf("verdict:           refused: the file holds %zu bytes, fewer than the 816 of the header's fields\n",
                Bytes.size());
    return 1;
  }
  char Sig[5] = {char(V->Signature), char(V->Signature >> 8), char(V->Signature >> 16), char(V->Signature >> 24), 0};
  std::printf("%-18s \"%s\" (0x%08X)\n", "signature:", Printable(Sig).c_str(), V->Signature);
  std::printf("%-18s 0x%08X\n", "version:", V->Version);
  std::printf("%-18s %u\n", "header size:", V->HeaderSize);
  if (V->ComputedCrc) {
    std::printf("%-18s stored 0x%08X, computed 0x%08X: %s\n", "crc-32:", V->StoredCrc, *V->ComputedCrc,
                *V->ComputedCrc == V->StoredCrc ? "match" : "MISMATCH");
  } else {
    std::printf("%-18s stored 0x%08X, not computable: the header size is beyond the file\n", "crc-32:", V->StoredCrc);
  }
  std::printf("%-18s", "reserved:");
  for (uint8_t B : V->Reserved) std::printf(" %02X", B);
  std::printf("\n%-18s %s\n", "date code:", FormatDatecode(V->Datecode).c_str());
  auto Text = [](const char *Label, const std::string &S, bool Terminated) {
    std::printf("%-18s \"%s\"%s\n", Label, Printable(S).c_str(), Terminated ? "" : " (no NUL within the field)");
  };
  Text("revision:", V->Revision, V->RevisionTerminated);
  Text("group:", V->Group, V->GroupTerminated);
  Text("name:", V->Name, V->NameTerminated);
  std::printf("%-18s %s%s\n", "type:", FormatGuid(V->TypeGuid).c_str(),
              V->TypeGuid == kPakTypeGuid ? " (the installed pak type)" : " (not the installed pak type)");
  // The product's own verdict, on a simulated firmware of its own (the CRC
  // is the firmware's CalculateCrc32).
  std::vector<std::string> Refusals;
  {
    SimulatedDevice Device(DeviceLayout::Empty());
    if (EFI_ERROR(Device.InitializeLibrary())) throw CommandError("the simulated firmware did not start");
    HeaderJudgement J = JudgeHeaderBytes(Bytes);
    if (EFI_ERROR(J.Status)) Refusals.push_back(HeaderFaultText(J.Verdict, *V) + " (" + DescribeStatus(J.Status) + ")");
  }
  if (std::string Type = TypeFaultText(*V); !Type.empty()) Refusals.push_back(Type);
  if (Refusals.empty()) {
    std::printf("%-18s accepted by the installer\n", "verdict:");
    return 0;
  }
  for (const std::string &R : Refusals) std::printf("%-18s refused: %s\n", "verdict:", R.c_str());
  return 1;
}

}  // namespace

void RegisterPakCommands() {
  Commands().push_back(
      {"pak create", "write a pak header (pak.hdr) with its CRC",
       {Positional("DIR", "the pak directory (made when missing)"),
        Required(Option("--group", "G", "the group: with the name, the pak's flags directory Repository/G/N")),
        Required(Option("--name", "N", "the name: also its version file on the OS partition, zelmark/N.ver")),
        Required(Option("--revision", "R", "the revision")),
        Option("--datecode", "HEX16", "the date code as 16 hexadecimal digits (an optional 0x before them)"),
        Flag("--datecode-now", "the current UTC time as the digits 00YYYYMMDDHHMMSS"),
        Option("--type-guid", "GUID", "the pak type (default " + FormatGuid(kPakTypeGuid) + ", the type that is installed)"),
        Option("--header-size", "N",
               "the bytes the CRC covers (default " + std::to_string(PAK_HEADER_BYTES) +
                   ", the header's fields); the file is padded with zeros to N bytes when N is larger")},
       "Writes DIR/pak.hdr: the header of the pak whose image files lie in DIR, with its CRC-32. "
       "One of --datecode and --datecode-now is required. Each of G, N "
       "and R is ASCII text of at most 255 characters; G and N must be usable as one file name. An existing "
       "pak.hdr is replaced whole.",
       "0 written, 1 failure, 2 bad arguments", Create});
  Commands().push_back(
      {"pak show", "decode a pak header and judge it",
       {Positional("PATH", "the pak.hdr file, or the pak directory that holds it ('-': standard input)")},
       "Decodes a pak header: every field, whether the stored CRC-32 matches the one computed over the "
       "first HeaderSize bytes, and every reason for which the installer would refuse the header.",
       "0 when the installer accepts the header, 1 when it refuses it or PATH cannot be read, 2 bad arguments",
       Show});
}

}  // namespace zelmark
