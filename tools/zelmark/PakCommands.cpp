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

const char kCreateUsage[] =
    "usage: zelmark pak create DIR --group G --name N --revision R (--datecode HEX16 | --datecode-now)\n"
    "                          [--type-guid GUID] [--header-size N]\n\n"
    "Writes DIR/pak.hdr (DIR is made when missing): the header of the pak whose image files lie in\n"
    "DIR, with its CRC-32. G and N name the pak's flags directory (Repository/G/N) and N its version\n"
    "file on the OS partition (zelmark/N.ver); R is its revision. Each is ASCII text of at most 255\n"
    "characters; G and N must be usable as one file name.\n\n"
    "  --datecode HEX16   the date code as 16 hexadecimal digits (an optional 0x before them)\n"
    "  --datecode-now     the current UTC time as the digits 00YYYYMMDDHHMMSS\n"
    "  --type-guid GUID   the pak type (default 3C933922-AC98-43A5-B320-026D61A8A68C, the type that\n"
    "                     is installed)\n"
    "  --header-size N    the bytes the CRC covers (default 816, the header's fields); the file is\n"
    "                     padded with zeros to N bytes when N is larger\n\n"
    "An existing pak.hdr is replaced whole. Exit code: 0 written, 1 failure, 2 bad arguments.\n";

const char kShowUsage[] =
    "usage: zelmark pak show PATH\n\n"
    "Decodes a pak header (PATH is the pak.hdr file or the pak directory that holds it): every\n"
    "field, whether the stored CRC-32 matches the one computed over the first HeaderSize bytes,\n"
    "and every reason for which the installer would refuse the header.\n\n"
    "Exit code: 0 when the installer accepts the header, 1 when it refuses it or PATH cannot be\n"
    "read, 2 for bad arguments.\n";

std::string CheckText(const std::string &What, const std::string &Text, bool IsName) {
  std::string Why = HeaderTextProblem(Text, IsName);
  if (!Why.empty()) throw UsageError(What + " " + Why);
  return Text;
}

int Create(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {"--group", "--name", "--revision", "--datecode", "--type-guid", "--header-size"},
                           {"--datecode-now"});
  ExpectPositionals(P, 1, 1, "DIR");
  for (const char *Required : {"--group", "--name", "--revision"}) {
    if (!P.Has(Required)) throw UsageError(std::string(Required) + " is required");
  }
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

int Show(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {});
  ExpectPositionals(P, 1, 1, "PATH");
  fs::path Path = P.Positional[0];
  std::error_code Ec;
  if (fs::is_directory(Path, Ec)) Path /= PAK_HEADER_FILE_A.Text;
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
  Commands().push_back({"pak create", "write a pak header (pak.hdr) with its CRC", kCreateUsage, Create});
  Commands().push_back({"pak show", "decode a pak header and judge it", kShowUsage, Show});
}

}  // namespace zelmark
