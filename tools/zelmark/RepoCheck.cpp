#include "tools/zelmark/RepoCheck.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "firmware/EfiDriverLib.h"
#include "repository/PackageList.h"
#include "repository/Pak.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/ProductCalls.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

std::string Lower(const std::string &S) {
  std::string Out = S;
  for (char &C : Out) {
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  }
  return Out;
}

// The device's FAT keeps one of two names that differ only in case.
void CheckCaseClashes(const fs::path &Dir, const std::string &Shown, std::vector<Problem> &Out) {
  std::map<std::string, std::string> Seen;
  std::vector<fs::path> Subdirs;
  std::error_code Ec;
  std::vector<std::string> Names;
  for (const fs::directory_entry &E : fs::directory_iterator(Dir, Ec)) {
    Names.push_back(E.path().filename().string());
    if (E.is_directory(Ec)) Subdirs.push_back(E.path());
  }
  std::sort(Names.begin(), Names.end());
  for (const std::string &Name : Names) {
    auto [It, New] = Seen.emplace(Lower(Name), Name);
    if (!New) {
      Out.push_back({Shown, "\"" + It->second + "\" and \"" + Name +
                                "\" differ only in case: on the device's FAT volume they are one name"});
    }
  }
  std::sort(Subdirs.begin(), Subdirs.end());
  for (const fs::path &Sub : Subdirs) CheckCaseClashes(Sub, Shown + "/" + Sub.filename().string(), Out);
}

std::string Quoted(const std::string &S) { return "\"" + S + "\""; }

// A list line as shown in a report: long ones cut.
std::string ShownLine(const std::string &Line) {
  return Quoted(Line.size() > 72 ? Line.substr(0, 64) + "...(" + std::to_string(Line.size()) + " characters)" : Line);
}

class Checker {
 public:
  Checker(SimulatedDevice &Device, std::vector<Problem> &Out)
      : Device_(Device), View_(Device.Firmware().View(Device.ImagePartition())), Out_(Out) {}

  void Run() {
    if (!View_.IsDir(REPOSITORY_DIR_A.Text)) {
      Report("Repository", "there is no Repository directory: the installer finds no package list and installs nothing");
      return;
    }
    auto Current = View_.ReadFile(std::string(REPOSITORY_DIR_A.Text) + "/" + CURRENT_LIST_FILE_A.Text);
    if (!Current) {
      Report("Repository", "Repository/current is missing: the installer finds no package list and installs nothing");
      return;
    }
    if (Current->size() < CURRENT_LIST_BYTES) {
      Report("Repository", "Repository/current holds " + std::to_string(Current->size()) +
                               " bytes, fewer than the 8 of the list number");
      return;
    }
    uint64_t Number = ReadLe64(Current->data());
    std::string ListPath = std::string(REPOSITORY_DIR_A.Text) + "/" + std::to_string(Number) + "/" + PACKAGE_LIST_FILE_A.Text;
    if (!View_.Exists(ListPath)) {
      Report("Repository", "the current list " + ListPath + " is missing: the installer installs nothing");
      return;
    }

    UINTN Count = 0;
    CHAR8 **Lines = nullptr;
    EFI_STATUS Status = ReadPackageList(Device_.ImagePartition(), &Count, &Lines);
    if (EFI_ERROR(Status)) {
      Report("Repository", "the installer cannot read " + ListPath + ": " + DescribeStatus(Status));
      return;
    }
    std::vector<std::string> Text;
    for (UINTN I = 0; I < Count; I++) Text.emplace_back(Lines[I]);
    FreePackageList(Count, Lines);
    if (Text.empty()) Report("Repository", ListPath + " has no lines: the installer installs nothing");
    for (size_t I = 0; I < Text.size(); I++) CheckLine(I + 1, Text[I]);
  }

 private:
  void Report(const std::string &Where, const std::string &What) { Out_.push_back({Where, What}); }

  void CheckLine(size_t Number, const std::string &Line) {
    std::string Where = "line " + std::to_string(Number) + " " + ShownLine(Line);
    bool Refused = ExplainLine(Where, Line);
    // Whatever the explanation, the product's own verdict on the line.
    PAK_ENTRY *Entry = nullptr;
    EFI_STATUS Status = OpenPak(Device_.ImagePartition(), Line.c_str(), &PAK_TYPE_GUID, &Entry);
    FreePak(Entry);
    if (EFI_ERROR(Status) && !Refused) {
      Report(Where, "the installer skips this pak: opening it returns " + DescribeStatus(Status));
    }
  }

  // Reports what is wrong with the line's pak; true when the pak is refused.
  bool ExplainLine(const std::string &Where, const std::string &Line) {
    if (Line.empty()) {
      Report(Where, "names nothing: the line is empty");
      return true;
    }
    if (LineMayClimb(Line)) {
      Report(Where, "unsafe name: a component of dots climbs out of Repository; the installer refuses it");
      return true;
    }
    if (Line.find('/') != std::string::npos) {
      Report(Where, "holds '/', which the device's file system refuses in names; separate directories with '\\'");
      return true;
    }
    for (unsigned char C : Line) {
      if (C == '\r') {
        Report(Where, "holds a CR, which stays part of the directory name (a lone CR at the end of the list)");
        return true;
      }
      if (C < 0x20 || std::string("\"*:<>?|").find(char(C)) != std::string::npos) {
        Report(Where, "holds a character that the device's file system refuses in names");
        return true;
      }
    }
    // The installer formats paths into 511 characters.
    if (std::string(REPOSITORY_DIR_A.Text).size() + 1 + Line.size() > PATH_MAX_CHARACTERS) {
      Report(Where, "the path Repository\\" + Line.substr(0, 20) + "... is longer than the installer's 511 characters");
      return true;
    }
    std::string Dir = std::string(REPOSITORY_DIR_A.Text) + "/" + Line;
    for (char &C : Dir) {
      if (C == '\\') C = '/';
    }
    if (!View_.IsDir(Dir)) {
      Report(Where, View_.Exists(Dir) ? "names a file, not a pak directory" : "names nothing: there is no directory " + Dir);
      return true;
    }
    // Listed twice: checked and installed twice in one run.
    auto [Dup, NewDir] = DirLines_.emplace(Lower(Dir), Where);
    if (!NewDir) Report(Where, "names the same pak directory as " + Dup->second + ": it is checked and installed twice");

    auto HeaderBytes = View_.ReadFile(Dir + "/" + PAK_HEADER_FILE_A.Text);
    if (!HeaderBytes) {
      Report(Where, "there is no pak.hdr in " + Dir);
      return true;
    }
    auto Header = DecodePakHeader(*HeaderBytes);
    if (!Header) {
      Report(Where, "pak.hdr holds " + std::to_string(HeaderBytes->size()) + " bytes, fewer than the 816 of a header");
      return true;
    }
    std::vector<std::string> Refusals = HeaderProblems(*Header);
    for (const std::string &R : Refusals) Report(Where, R);
    bool NamesUsable = Header->GroupTerminated && Header->NameTerminated && NameProblem(Header->Group).empty() &&
                       NameProblem(Header->Name).empty();
    bool Refused = !Refusals.empty();
    if (NamesUsable) {
      std::string Flags = std::string(REPOSITORY_DIR_A.Text) + "/" + Header->Group + "/" + Header->Name;
      if (!View_.IsDir(Flags)) {
        Report(Where, "the flags directory " + Flags + " is missing: the installer skips the pak");
        Refused = true;
      } else if (auto Mode = View_.ReadFile(Flags + "/" + INSTALL_FLAGS_FILE_A.Text)) {
        if (Mode->size() < INSTALL_FLAGS_BYTES) {
          Report(Where, Flags + "/installflags holds " + std::to_string(Mode->size()) + " bytes, fewer than the 4 of a mode");
        } else if (ReadLe32(Mode->data()) > 2) {
          Report(Where, Flags + "/installflags holds " + std::to_string(ReadLe32(Mode->data())) +
                            ", not auto (0), disable (1) or force (2): the installer treats it as auto");
        }
      }
      auto [Same, NewName] = PakNames_.emplace(Lower(Header->Name), Where);
      if (!NewName && Same->second != Where && NewDir) {
        Report(Where, "has the pak name " + Quoted(Header->Name) + " of " + Same->second +
                          ": both use zelmark/" + Header->Name + ".ver, so each install overwrites the other's record");
      }
    }
    CheckImages(Where, Dir, NewDir);
    return Refused;
  }

  void CheckImages(const std::string &Where, const std::string &Dir, bool FirstListing) {
    std::map<std::string, std::string> Local;  // installed name -> source name, within this pak
    for (const std::string &Name : View_.List(Dir)) {
      std::string Path = Dir + "/" + Name;
      if (View_.IsDir(Path)) continue;
      if (HasMiscasedImageExtension(Name)) {
        Report(Where, Name + ": skipped: the image extensions .bin, .dll and .lz are case-sensitive");
        continue;
      }
      ImageKind Kind = ClassifyImage(Name);
      if (Kind == ImageKind::None) continue;
      std::vector<std::string> NameProblems = ImageNameProblems(Name);
      for (const std::string &P : NameProblems) Report(Where, Name + ": " + P);
      std::string Installed = InstalledName(Name);
      if (NameProblems.empty()) {
        auto [Other, New] = Local.emplace(Lower(Installed), Name);
        if (!New) {
          Report(Where, Other->second + " and " + Name + " both install as zelmark/" + Installed +
                            ": the later in directory order wins");
        } else if (FirstListing) {
          auto [Owner, Fresh] = Destinations_.emplace(Lower(Installed), Where);
          if (!Fresh && Owner->second != Where) {
            Report(Where, Name + " installs as zelmark/" + Installed + ", which " + Owner->second +
                              " installs too: whichever installs later wins");
          }
        }
      }
      if (Kind != ImageKind::Compressed) continue;
      auto Container = View_.ReadFile(Path);
      std::vector<std::string> HeaderIssues = LzHeaderProblems(*Container);
      for (const std::string &P : HeaderIssues) Report(Where, Name + ": " + P);
      if (!HeaderIssues.empty()) continue;
      DecodeOutcome Decoded = DecodeOnDevice(Device_.ImagePartition(), Path);
      if (EFI_ERROR(Decoded.Status)) {
        Report(Where, Name + ": the installer's decoder fails: " + DescribeStatus(Decoded.Status) +
                          (Decoded.Messages.empty() ? "" : " (" + Decoded.Messages + ")") +
                          "; the installation stops at this file");
      }
    }
  }

  SimulatedDevice &Device_;
  hostfw::VolumeView View_;
  std::vector<Problem> &Out_;
  std::map<std::string, std::string> DirLines_, PakNames_, Destinations_;
};

const char kCheckUsage[] =
    "usage: zelmark repo check DIR\n\n"
    "Checks the repository under DIR (the image partition's root) for everything the installer\n"
    "would refuse, skip or mishandle, through its own code on the simulated firmware where it\n"
    "decides: the current list and each of its lines (lines that name nothing, unsafe names,\n"
    "paths too long), each pak's header (CRC-32, signature, version, type, text fields, names),\n"
    "its flags directory and install mode, and its image files (extensions in the wrong case,\n"
    "names too long once \".lz\" is cut, containers the decoder refuses: an unknown (all-ones)\n"
    "size as `xz --format=lzma` writes, lc + lp above 5, corrupt streams), and names that clash\n"
    "on the device (case, version files, installed files).\n\n"
    "Prints one line per problem, WHERE: WHAT, then a summary.\n"
    "Exit code: 0 no problem, 1 problems found (or DIR unreadable), 2 bad arguments.\n";

int Check(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {});
  ExpectPositionals(P, 1, 1, "DIR");
  std::vector<Problem> Problems = CheckRepository(P.Positional[0]);
  for (const Problem &Pr : Problems) std::printf("%s: %s\n", Pr.Where.c_str(), Pr.What.c_str());
  if (Problems.empty()) {
    std::printf("no problems found\n");
    return 0;
  }
  std::printf("%zu problem%s found\n", Problems.size(), Problems.size() == 1 ? "" : "s");
  return 1;
}

}  // namespace

std::vector<Problem> CheckRepository(const fs::path &ImagePart) {
  std::error_code Ec;
  if (!fs::is_directory(ImagePart, Ec)) throw CommandError(ImagePart.string() + ": no such directory");
  std::vector<Problem> Out;
  CheckCaseClashes(ImagePart, "image partition", Out);
  DeviceLayout Layout;
  Layout.ImagePart = ImagePart;
  Layout.AcceptUnfitTrees = true;  // the case clashes are reported above
  SimulatedDevice Device(Layout);
  EFI_STATUS Status = Device.InitializeLibrary();
  if (EFI_ERROR(Status)) throw CommandError("the simulated firmware did not start: " + DescribeStatus(Status));
  Checker(Device, Out).Run();
  return Out;
}

void RegisterCheckCommands() {
  Commands().push_back({"repo check", "find everything the installer would refuse, skip or mishandle", kCheckUsage, Check});
}

}  // namespace zelmark
