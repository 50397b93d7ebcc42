// zelmark pak create / pak show: writing and decoding "pak.hdr".
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "install/InstallDecision.h"
#include "install/InstallMode.h"
#include "repository/Pak.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/DeviceFiles.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/JsonOut.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

// Returns the text unchanged so that Create can check and assign in one expression. What is the
// option's name and becomes the subject of the message, as in "--name is 300 characters long; at
// most 255 fit".
std::string CheckText(const std::string &What, const std::string &Text, bool IsName) {
  std::string Why = HeaderTextProblem(Text, IsName);
  if (!Why.empty()) throw UsageError(What + " " + Why);
  return Text;
}

// Whether the Repository directory above Dir (if Dir lies in one) already
// holds the flags directory Group/Name.
bool FlagsDirectoryNear(const fs::path &Dir, const std::string &Group, const std::string &Name) {
  std::error_code Ec;
  // Made absolute first, so that a relative path such as "." still has parents to climb. Dir
  // itself is the first candidate, and the loop ends at the root, where no relative part is left.
  for (fs::path Up = fs::absolute(Dir).lexically_normal(); Up.has_relative_path(); Up = Up.parent_path()) {
    // The nearest directory of that name decides; the search does not go on above it. An error
    // while looking counts as not found.
    if (Up.filename() == REPOSITORY_DIR_A.Text) return fs::is_directory(Up / Group / Name, Ec);
  }
  return false;
}

// Checks all options before it touches the disk, so a bad argument leaves no directory behind. Bad
// arguments throw UsageError, trouble with the directory CommandError.
int Create(const ParsedArgs &P) {
  // The two are equal both when neither option is given and when both are, so one comparison
  // covers the two mistakes.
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
  // Without the option the type already in Spec stays.
  if (P.Has("--type-guid")) {
    auto Guid = ParseGuid(P.Get("--type-guid"));
    if (!Guid) throw UsageError("--type-guid wants a GUID such as " + FormatGuid(kPakTypeGuid));
    Spec.TypeGuid = *Guid;
  }
  // Accepts 0 to 1048576 bytes, so the cast to 32 bits loses nothing.
  if (P.Has("--header-size")) Spec.HeaderSize = uint32_t(ParseNumberIn(P.Get("--header-size"), "--header-size", 0, 1 << 20));

  fs::path Dir = P.Positional[0];
  std::error_code Ec;
  // A plain file in the way gets its own message here, before create_directories is tried.
  if (fs::exists(Dir, Ec) && !fs::is_directory(Dir, Ec)) throw CommandError(Dir.string() + ": not a directory");
  // Looked up before the directories are made, so it describes the repository as this run found
  // it.
  const bool HadFlags = FlagsDirectoryNear(Dir, Spec.Group, Spec.Name);
  // An existing directory is no error for this call, so Ec alone tells whether it failed.
  fs::create_directories(Dir, Ec);
  if (Ec) throw CommandError(Dir.string() + ": " + Ec.message());
  // The whole header is built in memory first, and the file is then written in one step from these
  // bytes.
  std::vector<uint8_t> Bytes = BuildPakHeader(Spec);
  WriteFileAtomically(Dir / PAK_HEADER_FILE_A.Text, Bytes);
  // The CRC for the report is read back from the built bytes instead of being worked out a second
  // time.
  auto View = DecodePakHeader(Bytes);
  std::printf("%s: %s\\%s revision %s, date code %s, %zu bytes, CRC-32 0x%08X\n", (Dir / PAK_HEADER_FILE_A.Text).c_str(),
              Spec.Group.c_str(), Spec.Name.c_str(), Spec.Revision.c_str(), FormatDatecode(Spec.Datecode).c_str(),
              Bytes.size(), View->StoredCrc);
  // Goes to standard error to keep the report on standard output apart, and does not change the
  // exit status. FlagsDirectoryNear also gives false when Dir lies under no Repository directory,
  // so the note appears then as well.
  if (!HadFlags) {
    std::fprintf(stderr,
                 "zelmark pak create: note: the installer skips the pak until its flags directory Repository/%s/%s exists; "
                 "zelmark repo list makes it when it lists the pak, or run zelmark flags set IMAGE_DIR LINE auto\n",
                 Spec.Group.c_str(), Spec.Name.c_str());
  }
  return 0;
}

// Escapes the backslash too, unlike Escaped, so the output can be read back without doubt: a
// newline becomes \x0A and a real backslash \x5C, and a backslash in the output always starts an
// escape.
std::string Printable(const std::string &Text) {
  std::string Out;
  // Unsigned, because a negative char would be widened with its sign and print more than two
  // hexadecimal digits.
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

struct ShowOptions {
  fs::path Path;
  bool Json = false;
};

// Images in a pak directory's subdirectories (never copied), and whether it
// holds any image the installer copies.
std::vector<std::string> PakDirNotes(const fs::path &Dir) {
  std::vector<std::string> Notes;
  size_t Images = 0;
  std::error_code Ec;
  for (const fs::directory_entry &E : fs::recursive_directory_iterator(Dir, Ec)) {
    // IsImage is also true for an image name that the installer refuses, so such a file counts as
    // an image here. DestinationOf starts a scratch firmware for each call when none is running.
    if (!E.is_regular_file(Ec) || !DestinationOf(Ucs2(E.path().filename().string())).IsImage) continue;
    if (E.path().parent_path() == Dir) {
      Images++;
    } else {
      Notes.push_back(fs::relative(E.path(), Dir).generic_string() +
                      ": in a subdirectory of the pak, which the installer does not copy from; move it into the pak directory itself");
    }
  }
  if (Images == 0) {
    Notes.push_back("the pak directory holds no image file (.bin, .dll, .lz): installing the pak writes only its version file");
  }
  return Notes;
}

// Reads a record made of a little-endian 8-byte date code and a revision that ends in NUL. The
// installer's code decides whether it is readable; the fields to show are then cut from the bytes
// here. Returns 0 for a readable record and 1 otherwise, in both output forms.
int ShowVersionFile(const ShowOptions &O, const std::vector<uint8_t> &Bytes) {
  // The installer's own reading: a record it cannot read counts as none.
  bool Readable = false;
  {
    // Lives only in this block, so the simulated firmware is gone before anything is printed.
    SimulatedDevice Device(DeviceLayout::Empty());
    if (EFI_ERROR(Device.InitializeLibrary())) throw CommandError("the simulated firmware did not start");
    // Only the verdict "unreadable" is looked for, so a zeroed header and a fixed mode are enough
    // as the other inputs.
    PAK_HEADER Unused{};
    Readable = JudgeVersionRecord(&Unused, INSTALL_MODE_DISABLE, EFI_SUCCESS, Bytes.data(), Bytes.size()) !=
               INSTALL_UNREADABLE_VERSION_FILE;
  }
  std::optional<uint64_t> Datecode;
  // Shown even for an unreadable record when the bytes are there: 12 bytes without a NUL in the
  // revision still give a date code, but no revision.
  if (Bytes.size() >= DATECODE_BYTES) Datecode = ReadLe64(Bytes.data());
  std::optional<std::string> Revision;
  if (Readable) {
    // Starting past the date code needs at least that many bytes, so this relies on Readable.
    // Bytes after the first NUL are ignored.
    auto End = std::find(Bytes.begin() + DATECODE_BYTES, Bytes.end(), uint8_t(0));
    Revision = std::string(Bytes.begin() + DATECODE_BYTES, End);
  }
  // The verdict has one value for every unreadable record, so the reason is worked out from the
  // length: fewer than 8 bytes is too short, otherwise the NUL is missing.
  std::string Why = Readable ? "" : Bytes.size() < DATECODE_BYTES ? "shorter than the 8-byte date code" : "no NUL ends the revision";
  if (O.Json) {
    Json Doc;
    Doc["file"] = O.Path.string();
    Doc["kind"] = "version file";
    Doc["bytes"] = Bytes.size();
    // Both arms are made Json so that the conditional has one type; an absent value becomes null
    // and its key stays in the document.
    Doc["datecode"] = Datecode ? Json(FormatDatecode(*Datecode)) : Json(nullptr);
    Doc["revision"] = Revision ? Json(JsonBytes(*Revision)) : Json(nullptr);
    Doc["readable"] = Readable;
    Doc["problem"] = Readable ? Json(nullptr) : Json(Why);
    PrintJson(Doc);
    return Readable ? 0 : 1;
  }
  std::printf("%-18s %s (%zu bytes, a version file)\n", "file:", O.Path.c_str(), Bytes.size());
  if (Datecode) std::printf("%-18s %s\n", "date code:", FormatDatecode(*Datecode).c_str());
  if (Revision) std::printf("%-18s \"%s\"\n", "revision:", Printable(*Revision).c_str());
  if (Readable) {
    std::printf("%-18s the installer reads it: it installs the pak again when the header's date code or revision differs\n",
                "verdict:");
    return 0;
  }
  std::printf("%-18s unreadable (%s): the installer installs the pak again at its next run\n", "verdict:", Why.c_str());
  return 1;
}

int Show(const ShowOptions &O) {
  fs::path Path = O.Path;
  std::error_code Ec;
  // Standard input is ruled out first, so "-" is not looked up as a directory of that name.
  const bool IsDir = !IsStandardStream(Path) && fs::is_directory(Path, Ec);
  if (IsDir) Path /= PAK_HEADER_FILE_A.Text;
  std::vector<uint8_t> Bytes = ReadHostFile(Path);
  // The "-" of standard input has no extension, so input from there is read as a header.
  if (!IsDir && Path.extension() == VERSION_FILE_EXTENSION_A.Text) return ShowVersionFile({Path, O.Json}, Bytes);
  std::vector<std::string> Notes;
  if (IsDir) Notes = PakDirNotes(O.Path);
  // Empty when the bytes are too few for the header's fields; each later use of V is behind a test
  // for that.
  auto V = DecodePakHeader(Bytes);
  std::vector<std::string> Refusals;
  if (!V) {
    Refusals.push_back("the file holds " + std::to_string(Bytes.size()) + " bytes, fewer than the " + std::to_string(PAK_HEADER_BYTES) +
                       " of the header's fields; write it with zelmark pak create");
  } else {
    // The product's own verdict, on a simulated firmware of its own (the CRC
    // is the firmware's CalculateCrc32).
    SimulatedDevice Device(DeviceLayout::Empty());
    if (EFI_ERROR(Device.InitializeLibrary())) throw CommandError("the simulated firmware did not start");
    HeaderJudgement J = JudgeHeaderBytes(Bytes);
    if (EFI_ERROR(J.Status)) {
      std::string Fix = J.Verdict.Fault == PAK_HEADER_CRC_MISMATCH
                            ? "; the header changed after its CRC was written: write it again with zelmark pak create"
                            : "; fix: write it again with zelmark pak create";
      Refusals.push_back(HeaderFaultText(J.Verdict, *V) + " (" + DescribeStatus(J.Status) + ")" + Fix);
    }
    // Tested apart from the header verdict, which names one fault only, so a bad CRC and a foreign
    // type are both reported in one run.
    if (std::string Type = TypeFaultText(*V); !Type.empty()) {
      Refusals.push_back(Type + "; fix: zelmark pak create without --type-guid writes the installed type");
    }
  }
  if (O.Json) {
    Json Doc;
    Doc["file"] = Path.string();
    Doc["kind"] = "pak header";
    Doc["bytes"] = Bytes.size();
    if (V) {
      Json H;
      // The lowest byte comes first, the order in a little-endian file: 0x676B7069 gives 'i', 'p',
      // 'k', 'g'. There is no closing NUL, so the length 4 is passed along.
      char Sig[4] = {char(V->Signature), char(V->Signature >> 8), char(V->Signature >> 16), char(V->Signature >> 24)};
      H["signature"] = {{"value", V->Signature}, {"text", JsonBytes(std::string(Sig, 4))}};
      H["version"] = V->Version;
      H["header_size"] = V->HeaderSize;
      // When the header size reaches beyond the file there is no computed CRC: computed is then
      // null and matches is false.
      H["crc32"] = {{"stored", V->StoredCrc},
                    {"computed", V->ComputedCrc ? Json(*V->ComputedCrc) : Json(nullptr)},
                    {"matches", V->ComputedCrc && *V->ComputedCrc == V->StoredCrc}};
      H["reserved"] = V->Reserved;
      H["datecode"] = FormatDatecode(V->Datecode);
      H["revision"] = {{"text", JsonBytes(V->Revision)}, {"terminated", V->RevisionTerminated}};
      H["group"] = {{"text", JsonBytes(V->Group)}, {"terminated", V->GroupTerminated}};
      H["name"] = {{"text", JsonBytes(V->Name)}, {"terminated", V->NameTerminated}};
      H["type_guid"] = FormatGuid(V->TypeGuid);
      H["installed_type"] = V->TypeGuid == kPakTypeGuid;
      Doc["header"] = H;
    } else {
      Doc["header"] = nullptr;
    }
    // Refusals alone decide this value and the exit status; notes are for information and never
    // turn an accepted header into a refused one.
    Doc["accepted"] = Refusals.empty();
    Doc["refusals"] = Refusals;
    Doc["notes"] = Notes;
    PrintJson(Doc);
    return Refusals.empty() ? 0 : 1;
  }
  std::printf("%-18s %s (%zu bytes)\n", "file:", Path.c_str(), Bytes.size());
  if (V) {
    // Passing four bytes as a string with a length keeps zero bytes in the signature visible as
    // \x00; a plain C string would end at the first one.
    char Sig[5] = {char(V->Signature), char(V->Signature >> 8), char(V->Signature >> 16), char(V->Signature >> 24), 0};
    std::printf("%-18s \"%s\" (0x%08X)\n", "signature:", Printable(std::string(Sig, 4)).c_str(), V->Signature);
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
    // Text from a field without NUL is still printed, with a remark after it, so that a refused
    // header can be inspected.
    auto Text = [](const char *Label, const std::string &S, bool Terminated) {
      std::printf("%-18s \"%s\"%s\n", Label, Printable(S).c_str(), Terminated ? "" : " (no NUL within the field)");
    };
    Text("revision:", V->Revision, V->RevisionTerminated);
    Text("group:", V->Group, V->GroupTerminated);
    Text("name:", V->Name, V->NameTerminated);
    std::printf("%-18s %s%s\n", "type:", FormatGuid(V->TypeGuid).c_str(),
                V->TypeGuid == kPakTypeGuid ? " (the installed pak type)" : " (not the installed pak type)");
  }
  for (const std::string &N : Notes) std::printf("%-18s %s\n", "note:", N.c_str());
  if (Refusals.empty()) {
    std::printf("%-18s accepted by the installer\n", "verdict:");
    return 0;
  }
  // One line for each refusal, so a header with two faults gives two verdict lines.
  for (const std::string &R : Refusals) std::printf("%-18s refused: %s\n", "verdict:", R.c_str());
  return 1;
}

// Fits Show to the handler form that the command table calls, the same as Create has.
int ShowCommand(const ParsedArgs &P) { return Show({P.Positional[0], P.Has("--json")}); }

}  // namespace

// Both commands exist only once this has run. The help repeats limits and exit codes that Create
// and Show carry out, so a change there needs a matching change here.
void RegisterPakCommands() {
  // Neither date code option is marked as required, because each excludes the other; Create
  // enforces that one is given. The defaults in the help are built from the constants and follow
  // them when they change.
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
       "pak.hdr is replaced whole. When DIR lies in a repository that has no flags directory for the pak yet, a "
       "note on standard error says how to make it (the installer skips the pak without one).",
       "0 written, 1 failure, 2 bad arguments", Create});
  // What is decoded follows from PATH itself, so there is no option for the kind of file.
  Commands().push_back(
      {"pak show", "decode a pak header and judge it",
       {Positional("PATH", "the pak.hdr file, the pak directory that holds it, or a version file (*.ver) ('-': "
                           "standard input, read as a header)"),
        Flag("--json", "print one JSON document instead (its fields in README)")},
       "Decodes a pak header: every field, whether the stored CRC-32 matches the one computed over the "
       "first HeaderSize bytes, and every reason for which the installer would refuse the header, with the fix. "
       "For a pak directory it also names images the installer would not copy (in subdirectories) and says so "
       "when there is no image at all.\n\n"
       "A version file from an OS partition (a PATH ending in .ver, such as zelmark/kernel.ver) is decoded "
       "instead: the date code and revision the pak's last installation recorded, and whether the installer "
       "can read it (it installs the pak again when it cannot).",
       "0 when the installer accepts the header (or reads the version file), 1 when it refuses it or PATH cannot "
       "be read, 2 bad arguments",
       ShowCommand});
}

}  // namespace zelmark
