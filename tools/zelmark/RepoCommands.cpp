// zelmark repo init / list / current and flags get / set: the repository's
// small files on the image partition.
#include <cstdio>
#include <iostream>

#include "install/InstallMode.h"
#include "repository/Pak.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/JsonOut.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

// Only the partition's root has to exist here. Repository itself may still be missing, so the
// commands that write make it with create_directories before they write.
fs::path RepositoryOf(const std::string &Dir) {
  fs::path Root = Dir;
  std::error_code Ec;
  if (!fs::is_directory(Root, Ec)) throw CommandError(Dir + ": no such directory");
  return Root / REPOSITORY_DIR_A.Text;
}

// Digits are checked first because ParseNumber also reads hex, as ParseStatus in zelmark run
// relies on: '0x10' stops here with a usage error instead of becoming list 16. The largest number
// accepted is 9223372036854775807. An empty text passes the loop and is left to ParseNumber.
uint64_t ParseListNumber(const std::string &Text) {
  for (char C : Text) {
    if (C < '0' || C > '9') throw UsageError("N must be a decimal list number, got '" + Text + "'");
  }
  unsigned long long Value = ParseNumber(Text, "N");
  // The installer writes the number into the path as a signed 64-bit value.
  if (Value > 0x7FFFFFFFFFFFFFFFull) throw UsageError("N must be below 2^63");
  return Value;
}

// The root is made before RepositoryOf is called, since that throws when the directory is missing.
// Repository/current marks a finished init: it is tested before anything is made below the root
// and written last.
int Init(const ParsedArgs &P) {
  std::error_code Ec;
  fs::create_directories(P.Positional[0], Ec);
  if (Ec) throw CommandError(P.Positional[0] + ": " + Ec.message());
  fs::path Repo = RepositoryOf(P.Positional[0]);
  fs::path Current = Repo / CURRENT_LIST_FILE_A.Text;
  if (fs::exists(Current, Ec)) throw CommandError(Current.string() + " exists already");
  // This makes Repository too when it is missing.
  fs::create_directories(Repo / "1", Ec);
  if (Ec) throw CommandError((Repo / "1").string() + ": " + Ec.message());
  fs::path List = Repo / "1" / PACKAGE_LIST_FILE_A.Text;
  // A list 1 that is already there, say from an earlier repo list, keeps its lines.
  if (!fs::exists(List)) WriteFileAtomically(List, {});
  // This is written last, so an init that failed before this point leaves no current file and can
  // simply be run again.
  WriteFileAtomically(Current, CurrentBytes(1));
  std::printf("%s: empty repository, current list 1\n", Repo.c_str());
  return 0;
}

// The installer skips a pak whose flags directory is missing: a listed pak
// whose header it accepts gets it (no installflags: mode auto). Headers it
// refuses are left to repo check.
void MakeFlagsDirectory(const fs::path &Repo, const std::string &Line) {
  // List calls this only after it has found pak.hdr to be a regular file. A header too short to
  // decode, or one with an empty group or name, ends the work quietly. An empty part would also
  // drop out of the path below, and the directory would land one level too high.
  std::vector<uint8_t> Bytes = ReadHostFile(Repo / HostPathOfLine(Line) / PAK_HEADER_FILE_A.Text);
  auto H = DecodePakHeader(Bytes);
  if (!H || H->Group.empty() || H->Name.empty()) return;
  {
    // Judging the header needs the driver library set up, so a device with two empty in-memory
    // volumes is built for this block alone. It has no host directory behind it, and the || keeps
    // JudgeHeaderBytes from running when the setup failed.
    SimulatedDevice Device(DeviceLayout::Empty());
    if (EFI_ERROR(Device.InitializeLibrary()) || EFI_ERROR(JudgeHeaderBytes(Bytes).Status)) return;
  }
  fs::path Flags = Repo / H->Group / H->Name;
  std::error_code Ec;
  // A directory that exists is left as it is, with any installflags in it, and nothing is printed.
  // Writing the same list twice therefore reports the new directory once.
  if (fs::is_directory(Flags, Ec)) return;
  fs::create_directories(Flags, Ec);
  if (Ec) throw CommandError(Flags.string() + ": " + Ec.message());
  std::printf("%s: made the flags directory of %s\\%s (install mode auto); the installer skips a pak without it\n",
              Flags.c_str(), H->Group.c_str(), H->Name.c_str());
}

// All arguments are checked before the disk is touched. The list is then written, and only after
// that are its lines compared with the pak directories, so a doubtful line costs a warning and the
// exit status stays 0.
int List(const ParsedArgs &P) {
  fs::path Repo = RepositoryOf(P.Positional[0]);
  uint64_t N = ParseListNumber(P.Positional[1]);
  // The first two positionals are DIR and N; the rest are the lines, in the order given.
  std::vector<std::string> Lines(P.Positional.begin() + 2, P.Positional.end());
  // A forgotten LINE would otherwise leave the device a list that installs nothing.
  if (Lines.empty() && !P.Has("--empty")) {
    throw UsageError("no LINE given: name the pak directories of list " + std::to_string(N) +
                     ", or give --empty for a list that installs nothing");
  }
  if (!Lines.empty() && P.Has("--empty")) throw UsageError("--empty and LINE exclude each other");
  for (const std::string &Line : Lines) {
    // The length 3 is needed: built from the bare literal, the string would end at its NUL and a
    // NUL in a line would go unnoticed.
    if (Line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      throw UsageError("a list line cannot hold CR, LF or NUL");
    }
  }
  fs::path ListDir = Repo / std::to_string(N);
  std::error_code Ec;
  // Repository and the list's directory are both made when missing, so a list can be written
  // before repo init.
  fs::create_directories(ListDir, Ec);
  if (Ec) throw CommandError(ListDir.string() + ": " + Ec.message());
  WriteFileAtomically(ListDir / PACKAGE_LIST_FILE_A.Text, PackageListBytes(Lines, P.Has("--crlf")));
  for (const std::string &Line : Lines) {
    fs::path Header = Repo / HostPathOfLine(Line) / PAK_HEADER_FILE_A.Text;
    // This test comes before the look for pak.hdr because the host would find 'a/b' where the
    // device refuses it. Such a line gets the warning even when its directory exists, and no flags
    // directory is made for it.
    if (Line.find('/') != std::string::npos) {
      std::fprintf(stderr, "zelmark repo list: warning: '%s' holds '/', which the device refuses in names; "
                   "separate directories with '\\'\n", Line.c_str());
    } else if (!fs::is_regular_file(Header, Ec)) {
      std::fprintf(stderr, "zelmark repo list: warning: '%s' names no pak directory (no %s)\n", Line.c_str(),
                   Header.c_str());
    } else {
      // A flags directory that cannot be made throws from here. The list is already on disk by
      // then, and the lines after this one are not looked at.
      MakeFlagsDirectory(Repo, Line);
    }
  }
  std::printf("%s: %zu line%s\n", (ListDir / PACKAGE_LIST_FILE_A.Text).c_str(), Lines.size(), Lines.size() == 1 ? "" : "s");
  return 0;
}

// The count of positionals picks the action: DIR alone prints the current number, DIR and N write
// it.
int Current(const ParsedArgs &P) {
  fs::path Repo = RepositoryOf(P.Positional[0]);
  if (P.Positional.size() == 2) {
    uint64_t N = ParseListNumber(P.Positional[1]);
    std::error_code Ec;
    fs::create_directories(Repo, Ec);
    if (Ec) throw CommandError(Repo.string() + ": " + Ec.message());
    WriteFileAtomically(Repo / CURRENT_LIST_FILE_A.Text, CurrentBytes(N));
    // N is written before this test and stays written when the list is missing, so a list may be
    // selected first and filled later. The exit status is 0 either way.
    if (!fs::is_regular_file(Repo / std::to_string(N) / PACKAGE_LIST_FILE_A.Text, Ec)) {
      std::fprintf(stderr, "zelmark repo current: warning: %s does not exist\n",
                   (Repo / std::to_string(N) / PACKAGE_LIST_FILE_A.Text).c_str());
    }
    return 0;
  }
  std::vector<uint8_t> Bytes = ReadHostFile(Repo / CURRENT_LIST_FILE_A.Text);
  // ReadLe64 needs 8 bytes, so a shorter file is refused; bytes after the eighth are ignored. The
  // value prints as unsigned: eight 0xFF bytes give 18446744073709551615, a number ParseListNumber
  // would not take back.
  if (Bytes.size() < CURRENT_LIST_BYTES) {
    throw CommandError((Repo / CURRENT_LIST_FILE_A.Text).string() + " holds " + std::to_string(Bytes.size()) +
                       " bytes; the list number takes 8");
  }
  std::printf("%llu\n", static_cast<unsigned long long>(ReadLe64(Bytes.data())));
  return 0;
}

// The flags directory of the pak in Repository/PakDir, from its header.
fs::path FlagsDirOf(const fs::path &Repo, const std::string &Line, std::string &Label) {
  // PakDir only locates pak.hdr. The directory returned comes from the names inside that header,
  // so with group 'sys' and name 'kernel' the result is Repository/sys/kernel and Label is
  // sys\kernel, wherever the pak itself lies. The directory need not exist; each caller deals with
  // that.
  fs::path PakDir = HostPathOfLine(Line);
  std::vector<uint8_t> Bytes = ReadHostFile(Repo / PakDir / PAK_HEADER_FILE_A.Text);
  auto H = DecodePakHeader(Bytes);
  if (!H) throw CommandError((Repo / PakDir / PAK_HEADER_FILE_A.Text).string() + ": shorter than a pak header");
  // Both names become parts of a host path below, so each is checked before use, the group first.
  // A field without its NUL is reported as such, ahead of the rules for names, and the first fault
  // ends the command.
  for (const auto &[Name, Terminated] : {std::pair{H->Group, H->GroupTerminated}, std::pair{H->Name, H->NameTerminated}}) {
    std::string Why = Terminated ? NameFaultText(CheckHeaderName(Name.c_str())) : "has no NUL within its field";
    if (!Why.empty()) throw CommandError((Repo / PakDir / PAK_HEADER_FILE_A.Text).string() + ": the name \"" + Name + "\" " + Why);
  }
  Label = H->Group + "\\" + H->Name;
  return Repo / H->Group / H->Name;
}

// FlagsGetCommand fills this by position, and the first two members are both strings, so a swap of
// them would still compile.
struct FlagsGetOptions {
  std::string ImageDir, PakDir;
  bool Json = false;
};

// This only reads. A missing directory, a missing file and an unknown number each give mode auto
// with a note that tells them apart; a file too short for the mode is a failure instead.
int FlagsGet(const FlagsGetOptions &O) {
  std::string Label;
  fs::path Flags = FlagsDirOf(RepositoryOf(O.ImageDir), O.PakDir, Label);
  std::error_code Ec;
  const bool DirExists = fs::is_directory(Flags, Ec);
  // FileExists implies DirExists, and Stored is set exactly when FileExists is true. The choice of
  // the note below depends on both.
  const bool FileExists = DirExists && fs::exists(Flags / INSTALL_FLAGS_FILE_A.Text, Ec);
  std::optional<uint32_t> Stored;
  if (FileExists) {
    std::vector<uint8_t> Bytes = ReadHostFile(Flags / INSTALL_FLAGS_FILE_A.Text);
    if (Bytes.size() < INSTALL_FLAGS_BYTES) {
      throw CommandError((Flags / INSTALL_FLAGS_FILE_A.Text).string() + " holds " + std::to_string(Bytes.size()) +
                         " bytes; the mode takes 4; fix: zelmark flags set " + O.ImageDir + " '" + O.PakDir + "' auto");
    }
    Stored = ReadLe32(Bytes.data());
  }
  // Only numbers below the limit have a name. Anything else shows as auto, while the number itself
  // stays visible in the note and in the JSON's stored.
  std::string Mode = Stored && *Stored < INSTALL_MODE_LIMIT ? InstallModeName(*Stored) : "auto";
  std::string Note;
  if (!DirExists) {
    Note = "no flags directory " + Flags.string() + ": the installer skips this pak; fix: zelmark flags set " + O.ImageDir + " '" +
           O.PakDir + "' auto";
  } else if (!FileExists) {
    Note = "no installflags file";
  } else if (*Stored >= INSTALL_MODE_LIMIT) {
    Note = "installflags holds " + std::to_string(*Stored) + ", which the installer treats as auto";
  }
  if (O.Json) {
    Json Doc;
    Doc["pak"] = JsonBytes(Label);
    Doc["flags_dir"] = Flags.string();
    Doc["flags_dir_exists"] = DirExists;
    Doc["file_exists"] = FileExists;
    // stored is the raw number and mode its meaning. null separates a pak without the file from
    // one whose file holds a number that also reads as auto.
    Doc["stored"] = Stored ? Json(*Stored) : Json(nullptr);
    Doc["mode"] = Mode;
    Doc["note"] = Note.empty() ? Json(nullptr) : Json(Note);
    PrintJson(Doc);
    return 0;
  }
  // For a pak without the file this prints, for example: auto (sys\kernel: no installflags file).
  if (Note.empty()) std::printf("%s (%s)\n", Mode.c_str(), Label.c_str());
  else std::printf("%s (%s: %s)\n", Mode.c_str(), Label.c_str(), Note.c_str());
  return 0;
}

int FlagsGetCommand(const ParsedArgs &P) { return FlagsGet({P.Positional[0], P.Positional[1], P.Has("--json")}); }

// The mode is parsed before any path is looked at, so a misspelt one leaves the disk untouched.
int FlagsSet(const ParsedArgs &P) {
  auto Mode = ParseInstallMode(P.Positional[2]);
  if (!Mode) throw UsageError("the mode must be auto, disable or force, got '" + P.Positional[2] + "'");
  std::string Label;
  fs::path Flags = FlagsDirOf(RepositoryOf(P.Positional[0]), P.Positional[1], Label);
  std::error_code Ec;
  // Making the directory is also what ends the skip that flags get reports for a pak without one.
  fs::create_directories(Flags, Ec);
  if (Ec) throw CommandError(Flags.string() + ": " + Ec.message());
  // Old stays empty when there is no file yet. Otherwise its bytes go along to InstallFlagsBytes,
  // so that those behind the mode survive. No length is demanded here, which lets this command
  // repair the short file that flags get refuses.
  std::vector<uint8_t> Old;
  if (fs::exists(Flags / INSTALL_FLAGS_FILE_A.Text, Ec)) Old = ReadHostFile(Flags / INSTALL_FLAGS_FILE_A.Text);
  WriteFileAtomically(Flags / INSTALL_FLAGS_FILE_A.Text, InstallFlagsBytes(*Mode, Old));
  // As flags get prints it: the mode first, then the pak.
  std::printf("%s (%s)\n", InstallModeName(*Mode).c_str(), Label.c_str());
  return 0;
}

}  // namespace

// The order of the positionals in each entry is the order in which the handlers index
// P.Positional, so moving one here means changing its handler too. DIR and PAKDIR are shared
// between entries; repo init has its own DIR because there the directory may be missing.
void RegisterRepoCommands() {
  const ArgSpec Dir = Positional("DIR", "the image partition's root");
  const ArgSpec PakDir =
      Positional("PAKDIR", "the pak directory under Repository, as a list line names it ('\\' or '/' between directories)");
  Commands().push_back(
      {"repo init", "make an empty repository", {Positional("DIR", "the image partition's root (made when missing)")},
       "Makes DIR hold an empty repository: Repository/current selecting list 1, and the empty list "
       "Repository/1/packages. Refuses a DIR that already has Repository/current.",
       "0 done, 1 failure, 2 bad arguments", Init});
  // LINE is optional and may repeat. List itself therefore has to insist on --empty when none is
  // given.
  Commands().push_back(
      {"repo list", "write a package list",
       {Dir, Positional("N", "the list number (decimal)"),
        Positional("LINE", "a pak directory relative to Repository, '\\' between directories as on the device", false, true),
        Flag("--crlf", "end each line with CR LF instead of LF"),
        Flag("--empty", "write a list with no line (the installer then installs nothing)")},
       "Writes the package list N, Repository/N/packages under DIR, with one LINE per pak directory, each "
       "ended by LF (or CR LF). An existing list is replaced whole. A line that names no directory holding "
       "pak.hdr is written all the same, with a warning. A listed pak's flags directory Repository/GROUP/NAME "
       "(named by its pak.hdr) is made when missing, since the installer skips a pak without one. Without LINE "
       "the list would install nothing, so that takes --empty. 'zelmark repo current DIR N' selects the list.",
       "0 written, 1 failure, 2 bad arguments (a line with CR, LF or NUL; no LINE without --empty)", List});
  // N is optional here, and Current tells the two uses apart by the number of positionals.
  Commands().push_back(
      {"repo current", "show or select the current package list",
       {Dir, Positional("N", "the list to select", false)},
       "Without N, prints the number of the current package list (the first 8 bytes of Repository/current, "
       "little-endian). With N, writes it; a warning follows when list N does not exist yet.",
       "0 done, 1 failure (no or a short Repository/current), 2 bad arguments", Current});
  Commands().push_back(
      {"flags get", "show a pak's install mode",
       {Dir, PakDir,
        Flag("--json",
             "print one JSON document instead: pak, flags_dir, flags_dir_exists, file_exists, stored (the number "
             "in the file, null without one), mode (as the installer takes it), note")},
       "Prints the install mode of the pak in Repository/PAKDIR under DIR, then the pak as GROUP\\NAME: "
       "auto, disable or force, read from installflags in the pak's flags directory Repository/GROUP/NAME "
       "(the names from its pak.hdr). Without that file the mode is auto. What the installer makes of a "
       "missing flags directory or an unknown number follows the pak's name, with the fix.",
       "0 done, 1 failure, 2 bad arguments", FlagsGetCommand});
  // MODE is the third positional, which FlagsSet reads as P.Positional[2].
  Commands().push_back(
      {"flags set", "set a pak's install mode (auto, disable, force)",
       {Dir, PakDir, Positional("MODE", "auto, disable or force")},
       "Writes the install mode of the pak in Repository/PAKDIR under DIR into its flags directory "
       "Repository/GROUP/NAME (made when missing), as the installer reads it: 4 little-endian bytes, the "
       "rest of an existing installflags file kept, and prints it as flags get does. force installs the pak "
       "once even when it is up to date; the installer then sets it back to auto. disable keeps an "
       "installed pak as it is.",
       "0 written, 1 failure, 2 bad arguments", FlagsSet});
}

}  // namespace zelmark
