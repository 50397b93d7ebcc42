/*
 * Runs the installer's own code on simulated firmware against an image partition and collects each
 * refusal, skip, failure or doubtful name as a Problem, printed as text or JSON. CheckRepository
 * first looks for case clashes in the host tree, then Checker::Run reads the package list and its
 * lines, installs each pak that opened on its own, and lastly plans the whole run. The stages
 * append to one shared vector, and their order matters: the whole run searches the earlier reports
 * so that it does not repeat a failure. A list that cannot be read ends the check after the first
 * stage.
 */
#include "tools/zelmark/RepoCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "firmware/EfiDriverLib.h"
#include "firmware/Owners.h"
#include "install/Destination.h"
#include "install/InstallMode.h"
#include "repository/PackageList.h"
#include "repository/Pak.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/DeviceFiles.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/JsonOut.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/Plan.h"
#include "tools/zelmark/ProductCalls.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

// Folds A to Z only; other bytes, those of multi-byte characters included, pass through unchanged.
std::string Lower(const std::string &S) {
  std::string Out = S;
  for (char &C : Out) {
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  }
  return Out;
}

// The host holds names the device's FAT cannot tell apart: the volume keeps
// one of two names that differ only in case.
void CheckCaseClashes(const fs::path &Dir, const std::string &Shown, std::vector<Problem> &Out) {
  std::map<std::string, std::string> Seen;
  std::vector<fs::path> Subdirs;
  std::error_code Ec;
  std::vector<std::string> Names;
  // A directory that cannot be opened gives no entries here instead of an exception.
  for (const fs::directory_entry &E : fs::directory_iterator(Dir, Ec)) {
    Names.push_back(E.path().filename().string());
    if (E.is_directory(Ec)) Subdirs.push_back(E.path());
  }
  // Sorting keeps the report independent of the host's directory order. Capitals sort before small
  // letters, so of "A.bin" and "a.bin" the first is stored in Seen and the second is reported
  // against it. A third variant is also compared with the first, because emplace does not replace
  // an entry.
  std::sort(Names.begin(), Names.end());
  for (const std::string &Name : Names) {
    auto [It, New] = Seen.emplace(Lower(Name), Name);
    if (!New) {
      Out.push_back({Shown, "\"" + It->second + "\" and \"" + Name +
                                "\" differ only in case: on the device's FAT volume they are one name; rename one",
                     ProblemKind::Warn, 0});
    }
  }
  std::sort(Subdirs.begin(), Subdirs.end());
  for (const fs::path &Sub : Subdirs) CheckCaseClashes(Sub, Shown + "/" + Sub.filename().string(), Out);
}

// A list line as shown in a report: escaped, long ones cut.
std::string ShownLine(const std::string &Line) {
  std::string Text = Escaped(Line);
  // The limit applies to the escaped text, while the count shown is that of the raw line. A plain
  // line of 72 characters is shown whole; one of 80 becomes its first 64 characters and "...(80
  // characters)".
  return "\"" + (Text.size() > 72 ? Text.substr(0, 64) + "...(" + std::to_string(Line.size()) + " characters)" : Text) + "\"";
}

std::u16string Wide(const char *Ascii) { return LinePath(Ascii); }

// The same name as the device's driver compares names (the product's rule).
bool SameName16(const std::u16string &A, const std::u16string &B) {
  return SameFatName(reinterpret_cast<const CHAR16 *>(A.c_str()), reinterpret_cast<const CHAR16 *>(B.c_str())) == TRUE;
}
bool SameName(const std::string &A, const std::string &B) { return SameName16(LinePath(A), LinePath(B)); }
std::u16string PakDir(const std::string &Line) { return Wide(REPOSITORY_DIR_A.Text) + u"\\" + LinePath(Line); }
// A name that fills its header field may have no terminating zero, so the length is bounded by
// PAK_NAME_FIELD and the read stays inside the field.
std::string Field(const CHAR8 *Text) { return std::string(Text, strnlen(Text, PAK_NAME_FIELD)); }

// The name the volume gives a path: open it (or make it, on the scratch
// volume) and ask for its info, whose call the firmware logs under the path
// as it lies on the volume. "" when it does not open.
std::string OnDisk(EFI_HANDLE Volume, const std::u16string &Path, UINT64 Mode, UINT64 Attributes) {
  FileOwner File;
  if (EFI_ERROR(OpenFsPath(Volume, Mode, Attributes, File, u"%s", reinterpret_cast<const CHAR16 *>(Path.c_str())))) return "";
  // The file information itself is not wanted: the size is zero and the buffer null, so the call
  // is made just for its log entry. No other firmware call may come between it and the reading of
  // the last log entry. The path is folded so that results can be compared and used as map keys.
  UINTN Size = 0;
  File->GetInfo(File.Get(), &gEfiFileInfoGuid, &Size, nullptr);
  return FoldPath(Utf8(hostfw::Current().Calls().back().Path));
}

// What the later stages need to know of a pak, kept as strings because its PAK_ENTRY is freed and
// the first device is gone by the time InstallAlone runs. Line counts from 1.
struct OpenedPak {
  size_t Line;
  std::string Text, Where;
  std::string Group, Name;
};

// Holds the state of one check. Out_ refers to the caller's vector, which must outlive the object.
// Img_ and Scratch_ are handles of the first device in Run and mean nothing once that device is
// destroyed; the later stages take their handles from their own devices.
class Checker {
 public:
  Checker(const fs::path &ImagePart, const CheckOptions &Options, std::vector<Problem> &Out)
      : ImagePart_(ImagePart), Options_(Options), Out_(Out) {}

  void Run() {
    // Declared before any device, so it is destroyed after them and the host directories exist as
    // long as a device uses them.
    TempDirs Temp;
    DeviceLayout Layout = LayoutFor(Temp, true);
    std::vector<OpenedPak> Paks;
    {
      // This device ends with the block, before InstallAlone removes and remakes the OS directory
      // it was given.
      SimulatedDevice Device(Layout);
      EFI_STATUS Status = Device.InitializeLibrary();
      if (EFI_ERROR(Status)) throw CommandError("the simulated firmware did not start: " + DescribeStatus(Status));
      Img_ = Device.ImagePartition();
      Scratch_ = ScratchVolume(Device);
      FileOwner Product;  // the names below are made in it
      OpenFsPath(Scratch_, OPEN_MODE_CREATE, EFI_FILE_DIRECTORY, Product, u"%s", PRODUCT_DIR);
      // False means the list could not be read, so there is nothing to install. An empty list
      // returns true and the whole run is still planned.
      if (!CheckList(Device, Paks)) return;
    }
    // Each pak that opens, installed alone on a fresh device with an empty OS
    // partition: where its installation would fail, whenever the run gets there.
    for (const OpenedPak &P : Paks) InstallAlone(Temp, P);
    CheckWholeRun(Temp);
  }

 private:
  // Host directories the check needs: an empty OS partition and a scratch
  // volume for asking the firmware how it names things.
  struct TempDirs {
    fs::path Root = MakeTempDir("zelmark-check");
    // Removal errors are swallowed, because a destructor may run while an exception such as the
    // CommandError in Run is being passed on.
    ~TempDirs() {
      std::error_code Ec;
      fs::remove_all(Root, Ec);
    }
  };

  DeviceLayout LayoutFor(TempDirs &Temp, bool WithScratch) const {
    DeviceLayout Layout;
    Layout.ImagePart = ImagePart_;
    Layout.PartitionMiB = Options_.PartitionMiB;
    Layout.Firmware = Options_.Firmware;
    Layout.AcceptUnfitTrees = true;  // the case clashes are reported on their own
    // Needed on each call, not just the first: InstallAlone removes the "os" directory and relies
    // on this to make it again, empty.
    fs::create_directories(Temp.Root / "os");
    fs::create_directories(Temp.Root / "scratch");
    // The condition groups as (no OS partition given, or scratch wanted). The list stage therefore
    // works beside an empty OS partition even when one was given, and the given one is used just
    // for the installations.
    Layout.OsPart = Options_.OsPart.empty() || WithScratch ? Temp.Root / "os" : Options_.OsPart;
    if (WithScratch) Layout.Volumes.push_back({Temp.Root / "scratch", "SCRATCH"});
    return Layout;
  }

  static EFI_HANDLE ScratchVolume(SimulatedDevice &Device) {
    // The third volume of the drive: LocateHandleBuffer lists them in order.
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) return nullptr;
    EFI_HANDLE Found = nullptr;
    for (UINTN I = 0; I < Count; I++) {
      // The scratch volume is found by elimination. The result stays null if the drive has no
      // further volume.
      if (Handles[I] != Device.ImagePartition() && Handles[I] != Device.OsPartition()) Found = Handles[I];
    }
    // LocateHandleBuffer allocates the array and leaves it to the caller to free; the handles in
    // it remain valid.
    FreePool(Handles);
    return Found;
  }

  void Report(const std::string &Where, const std::string &What, ProblemKind Kind, size_t Line = 0) {
    Out_.push_back({Where, What, Kind, Line});
  }

  // The list and its lines; false when there is nothing more to check.
  bool CheckList(SimulatedDevice &Device, std::vector<OpenedPak> &Paks) {
    const std::u16string Repo = Wide(REPOSITORY_DIR_A.Text);
    const std::u16string Current = Repo + u"\\" + Wide(CURRENT_LIST_FILE_A.Text);
    UINTN Count = 0;
    CHAR8 **Lines = nullptr;
    EFI_STATUS Status = ReadPackageList(Img_, &Count, &Lines);
    if (EFI_ERROR(Status)) {
      // The status alone does not say which file was at fault, so the files are read again in the
      // order they depend on each other: directory, list number, list. The first one that is wrong
      // is reported. EFI_NOT_FOUND is kept apart as Nothing, since the installer then ends without
      // installing, while another error makes the run fail.
      DeviceFile Dir = ReadDeviceFile(Img_, Repo);
      DeviceFile Number = ReadDeviceFile(Img_, Current);
      ProblemKind Kind = Status == EFI_NOT_FOUND ? ProblemKind::Nothing : ProblemKind::Fail;
      std::string Outcome = Status == EFI_NOT_FOUND ? "the installer finds no package list and installs nothing"
                                                    : "the run fails with " + DescribeStatus(Status);
      if (!Dir.Opened || !Dir.IsDir) {
        Report("Repository", "there is no Repository directory: " + Outcome + "; fix: zelmark repo init", Kind);
      } else if (!Number.Opened) {
        Report("Repository", "Repository/current is missing: " + Outcome + "; fix: zelmark repo current DIR N", Kind);
      } else if (Number.IsDir) {
        Report("Repository", "Repository/current is a directory, not the list number: " + Outcome +
                                 "; fix: remove it and run zelmark repo current DIR N", Kind);
      } else if (Number.Data.size() < CURRENT_LIST_BYTES) {
        Report("Repository", "Repository/current holds " + std::to_string(Number.Data.size()) +
                                 " bytes, fewer than the " + std::to_string(CURRENT_LIST_BYTES) + " of the list number: " + Outcome + "; fix: zelmark repo current DIR N",
               Kind);
      } else {
        // The branch above has ruled out a file too short to hold the number. It is stored
        // little-endian and used in decimal as a directory name: a first byte of 2A followed by
        // zeros leads to directory 42.
        std::string List = std::string(REPOSITORY_DIR_A.Text) + "/" + std::to_string(ReadLe64(Number.Data.data())) + "/" +
                           PACKAGE_LIST_FILE_A.Text;
        DeviceFile ListFile = ReadDeviceFile(Img_, Ucs2(List));
        if (!ListFile.Opened) {
          Report("Repository", "the current list " + List + " is missing: " + Outcome + "; fix: zelmark repo list", Kind);
        } else {
          Report("Repository", "the installer cannot read " + List + ": " + Outcome, Kind);
        }
      }
      return false;
    }
    std::vector<std::string> Text;
    // Copied into strings so that the installer's own list can be freed at once, before any line
    // is examined.
    for (UINTN I = 0; I < Count; I++) Text.emplace_back(Lines[I]);
    FreePackageList(Count, Lines);
    if (Text.empty()) {
      Report("Repository", "the current package list has no lines: the installer installs nothing; fix: zelmark repo list",
             ProblemKind::Nothing);
    }
    // Keys are names as the volume gives them. Dirs and Versions lead to the place in the list
    // that used the name first, and VersionNames to the pak name that came with it.
    std::map<std::string, std::string> Dirs, Versions, VersionNames;
    std::map<std::string, std::pair<std::string, std::u16string>> Destinations;  // on-disk name -> where, the name installed
    // Filled before the main loop because CheckSubdirectory must also recognise directories named
    // by later lines.
    for (const std::string &Line : Text) ListedDirs_.insert(FoldPath(Utf8(PakDir(Line))));
    for (size_t I = 0; I < Text.size(); I++) {
      std::string Where = "line " + std::to_string(I + 1) + " " + ShownLine(Text[I]);
      PAK_ENTRY *Entry = nullptr;
      PAK_OPEN_REPORT Opened{};
      OpenPakReported(Img_, Text[I].c_str(), &PAK_TYPE_GUID, &Entry, &Opened);
      // A pak that does not open is reported and left out of Paks, so it is not installed alone
      // either.
      if (Entry == nullptr) {
        Report(Where, WhySkipped(Text[I], Opened) + "; the installer skips this pak (" + DescribeStatus(Opened.Status) + ")",
               ProblemKind::Skip, I + 1);
        continue;
      }
      OpenedPak P{I + 1, Text[I], Where, Field(Entry->Header->PakGroupName), Field(Entry->Header->PakName)};
      Paks.push_back(P);

      // The volume's own answer is compared, not the text of the line, so two lines such as
      // "Net\Card" and "NET\card" are seen as one directory.
      std::string Dir = OnDisk(Img_, PakDir(Text[I]), OPEN_MODE_READ, EFI_FILE_DIRECTORY);
      // A repeated directory skips the name and image checks, since each of its files would clash
      // with itself. Its install mode is still checked.
      if (auto [Same, New] = Dirs.emplace(Dir, Where); !New) {
        Report(Where, "names the same pak directory as " + Same->second + ": it is checked and installed twice; fix: drop one",
               ProblemKind::Warn, I + 1);
      } else {
        // The version file is created on the scratch volume, which leaves the image partition
        // untouched and shows which file the name really lands on.
        std::string Ver = OnDisk(Scratch_, Wide(PRODUCT_DIR_A.Text) + u"\\" + LinePath(P.Name) + Wide(VERSION_FILE_EXTENSION_A.Text),
                                 OPEN_MODE_CREATE, 0);
        // Names the volume refuses to create all share the key "", which the test below leaves
        // out. emplace keeps the first pak's name, so later paks are compared with that one.
        VersionNames.emplace(Ver, P.Name);
        // A name that reaches another pak's version file by its short name is
        // refused by the run where that file exists; the whole run shows it.
        if (auto [Other, Fresh] = Versions.emplace(Ver, Where); !Fresh && !Ver.empty() && SameName(P.Name, VersionNames[Ver])) {
          Report(Where, "has the pak name \"" + Escaped(P.Name) + "\" of " + Other->second + ": both use " +
                            PRODUCT_DIR_A.Text + "/" + Escaped(P.Name) + ".ver, so each install overwrites the other's record; fix: rename one",
                 ProblemKind::Warn, I + 1);
        }
        CheckImages(Where, I + 1, Text[I], Destinations);
      }
      CheckMode(Where, I + 1, Entry);
      FreePak(Entry);
    }
    return true;
  }

  // Turns the step at which opening stopped into a cause and, where there is one, a remedy. Steps
  // that need a look at the line or the volume return from the switch; the rest go on to
  // OpenFaultText with whatever can be read of the header.
  std::string WhySkipped(const std::string &Line, const PAK_OPEN_REPORT &R) {
    const std::u16string Dir = PakDir(Line);
    std::string Shown = std::string(REPOSITORY_DIR_A.Text) + "/" + Escaped(HostPathOfLine(Line));
    switch (R.Step) {
      case PAK_OPEN_SOURCE_DIR: {
        // The tests go from the text of the line to what lies on the volume, and the first match
        // wins. A line with '/' or CR would also end as not found, which would hide the real
        // cause.
        if (Line.find('/') != std::string::npos) {
          return "holds '/', which the device's file system refuses in names; separate directories with '\\'";
        }
        if (Line.find('\r') != std::string::npos) {
          return "holds a CR, which stays part of the directory name (a lone CR at the end of the list); fix: end lines with LF or CR LF";
        }
        // The 1 is for the separator: with a directory name of 10 characters, a line of 60 makes a
        // path of 71. A path of exactly PATH_MAX_CHARACTERS passes.
        if (std::string(REPOSITORY_DIR_A.Text).size() + 1 + Line.size() > PATH_MAX_CHARACTERS) {
          return "the path Repository\\" + Escaped(Line.substr(0, 20)) + "... is longer than the installer's " +
                 std::to_string(PATH_MAX_CHARACTERS) + " characters";
        }
        DeviceFile Named = ReadDeviceFile(Img_, Dir);
        if (Named.Opened && !Named.IsDir) return "names a file, not a pak directory";
        if (R.Status == EFI_NOT_FOUND) return "names nothing: there is no directory " + Shown;
        return "the firmware refuses the path " + Shown + ": " + DescribeStatus(R.Status);
      }
      case PAK_OPEN_HEADER_FILE:
        if (Line.empty()) return "names nothing: the line is empty, so it names Repository itself, which holds no pak.hdr; fix: drop the line";
        return "there is no pak.hdr in " + Shown + "; fix: zelmark pak create";
      case PAK_OPEN_HEADER_READ: {
        DeviceFile Header = ReadDeviceFile(Img_, Dir + u"\\" + Wide(PAK_HEADER_FILE_A.Text));
        if (Header.IsDir) return "its pak.hdr is a directory, not a header; fix: zelmark pak create";
        return "its pak.hdr cannot be read: " + DescribeStatus(R.Status);
      }
      default: break;
    }
    std::optional<PakHeaderView> Header;
    // The failed open returned no entry, so the header is decoded again from the file. This relies
    // on the step values rising in the order the steps are taken. If the bytes cannot be decoded,
    // a default view still carries the file size for the message.
    if (R.Step > PAK_OPEN_HEADER_READ) {
      DeviceFile Bytes = ReadDeviceFile(Img_, Dir + u"\\" + Wide(PAK_HEADER_FILE_A.Text));
      Header = DecodePakHeader(Bytes.Data);
      if (!Header) {
        Header = PakHeaderView{};
        Header->FileSize = Bytes.Data.size();
      }
    }
    std::string Why = OpenFaultText(R, Header);
    if (R.Step == PAK_OPEN_FLAGS_DIR) {
      Why += "; fix: zelmark flags set " + ImagePart_.string() + " '" + Escaped(Line) + "' auto (it makes the directory)";
    }
    if (R.Step == PAK_OPEN_HEADER_CHECK) Why += "; fix: zelmark pak create";
    return Why;
  }

  // Both findings here are warnings, because the installer carries on with auto when the mode is
  // unreadable or out of range.
  void CheckMode(const std::string &Where, size_t Line, PAK_ENTRY *Entry) {
    hostfw::Firmware &Fw = hostfw::Current();
    Fw.ClearCaptures();
    UINT32 Mode = INSTALL_MODE_AUTO;
    EFI_STATUS Status = GetInstallMode(Entry->FlagsDir, &Mode);
    // Having no flags file is an ordinary state and is not reported.
    if (Status == EFI_NOT_FOUND) return;
    std::string Flags = std::string(REPOSITORY_DIR_A.Text) + "/" + Escaped(Field(Entry->Header->PakGroupName)) + "/" +
                        Escaped(Field(Entry->Header->PakName)) + "/" + INSTALL_FLAGS_FILE_A.Text;
    if (EFI_ERROR(Status)) {
      DeviceFile File = ReadDeviceFile(Img_, Ucs2(Flags));
      std::string Held = File.IsDir ? "is a directory" : "holds " + std::to_string(File.Data.size()) + " bytes, fewer than the " + std::to_string(INSTALL_FLAGS_BYTES) + " of a mode";
      Report(Where, Flags + " " + Held + ": the installer cannot read it (" + DescribeStatus(Status) +
                        ") and takes auto; fix: zelmark flags set", ProblemKind::Warn, Line);
    } else if (Mode >= INSTALL_MODE_LIMIT) {
      Report(Where, Flags + " holds " + std::to_string(Mode) +
                        ", not auto (0), disable (1) or force (2): the installer treats it as auto; fix: zelmark flags set",
             ProblemKind::Warn, Line);
    }
  }

  // Names the copy passes over or that clash; the copies themselves are
  // judged by installing the pak (InstallAlone).
  void CheckImages(const std::string &Where, size_t Line, const std::string &Text,
                   std::map<std::string, std::pair<std::string, std::u16string>> &Destinations) {
    std::vector<DeviceEntry> Entries;
    ListDeviceDir(Img_, PakDir(Text), Entries);
    // Catches two files of this pak with one destination, while Destinations, kept by the caller
    // across lines, catches clashes between paks. A name already in Local is not tried in
    // Destinations, so one file gives at most one of the two reports.
    std::map<std::string, std::pair<std::string, std::u16string>> Local;  // destination -> source, name installed, within this pak
    size_t Images = 0;
    for (const DeviceEntry &E : Entries) {
      if (E.IsDir) {
        if (E.Name != u"." && E.Name != u"..") CheckSubdirectory(Where, Line, Text, E.Name);
        continue;
      }
      // Counted before the tests below, so a pak whose image names are refused is not also
      // reported as having no images.
      if (DestinationOf(E.Name).IsImage) Images++;
      std::string Name = Utf8(E.Name);
      if (HasMiscasedImageExtension(E.Name)) {
        Report(Where, Escaped(Name) + ": skipped: the image extensions .bin, .dll and .lz are case-sensitive; fix: rename it",
               ProblemKind::Warn, Line);
        continue;
      }
      ImageDestination D = DestinationOf(E.Name);
      if (!D.IsImage || D.Refused) continue;
      // Files made for earlier images and paks stay on the scratch volume, so a name that reaches
      // one of them gets that file's key.
      std::string Dest = OnDisk(Scratch_, Wide(PRODUCT_DIR_A.Text) + u"\\" + D.Name, OPEN_MODE_CREATE, 0);
      if (Dest.empty()) continue;  // the install reports it
      std::string Shown = std::string(PRODUCT_DIR_A.Text) + "/" + Escaped(Utf8(D.Name));
      // A name that reached another file by its short name is no shared
      // destination: the installer refuses it, which the installations show.
      if (auto [Other, New] = Local.emplace(Dest, std::make_pair(Name, D.Name)); !New) {
        // One key but two different names: the second reached the first by its short name.
        if (!SameName16(D.Name, Other->second.second)) continue;
        Report(Where, Escaped(Other->second.first) + " and " + Escaped(Name) + " both install as " + Shown +
                          ": the later in directory order wins; fix: rename one", ProblemKind::Warn, Line);
      } else if (auto [Owner, Fresh] = Destinations.emplace(Dest, std::make_pair(Where, D.Name));
                 !Fresh && Owner->second.first != Where && SameName16(D.Name, Owner->second.second)) {
        Report(Where, Escaped(Name) + " installs as " + Shown + ", which " + Owner->second.first +
                          " installs too: whichever installs later wins; fix: rename one", ProblemKind::Warn, Line);
      }
    }
    if (Images == 0) {
      Report(Where, "the pak directory holds no image file (.bin, .dll, .lz): installing the pak writes only its version file; "
                    "fix: put its images into " + std::string(REPOSITORY_DIR_A.Text) + "/" + Escaped(HostPathOfLine(Text)),
             ProblemKind::Warn, Line);
    }
  }

  // The copy takes only the files right in the pak directory: images further
  // down are never installed.
  void CheckSubdirectory(const std::string &Where, size_t Line, const std::string &Text, const std::u16string &Sub) {
    // A pak directory may lie inside another one. If a line names it, its images are installed
    // through that line and are not misplaced.
    if (ListedDirs_.count(FoldPath(Utf8(PakDir(Text) + u"\\" + Sub))) != 0) return;  // another pak's directory
    std::vector<DeviceEntry> Entries;
    ListDeviceDir(Img_, PakDir(Text) + u"\\" + Sub, Entries);
    for (const DeviceEntry &E : Entries) {
      // Looks at the files of this one subdirectory and does not descend into directories inside
      // it.
      if (E.IsDir || !DestinationOf(E.Name).IsImage) continue;
      Report(Where, Escaped(Utf8(Sub)) + "/" + Escaped(Utf8(E.Name)) +
                        ": in a subdirectory of the pak, which the installer does not copy from; fix: move it into the pak directory itself",
             ProblemKind::Warn, Line);
    }
  }

  // The pak installed alone: the first file its installation fails on.
  void InstallAlone(TempDirs &Temp, const OpenedPak &P) {
    // Clears what the previous pak installed, so that the outcome depends on this pak alone. It
    // must come before LayoutFor, which makes the directory again.
    fs::remove_all(Temp.Root / "os");
    SimulatedDevice Device(LayoutFor(Temp, false));
    if (!Options_.OsPart.empty()) {
      // The given OS partition without the product directory: the pak's own
      // room, whatever earlier installations left.
      Device.Firmware().View(Device.OsPartition()).Remove(PRODUCT_DIR_A.Text);
    }
    // This start and the opening below both succeeded in the first stage, so a failure here is
    // passed over without a report.
    if (EFI_ERROR(Device.InitializeLibrary())) return;
    PAK_ENTRY *Entry = nullptr;
    if (EFI_ERROR(OpenPak(Device.ImagePartition(), P.Text.c_str(), &PAK_TYPE_GUID, &Entry))) return;
    PlannedPak Pak;
    Pak.Group = Escaped(P.Group);
    Pak.Name = Escaped(P.Name);
    EFI_STATUS Status = RecordPakInstall(Device, Entry, P.Text, Pak);
    if (Status != EFI_SUCCESS) ReportFailure(Device, P, Pak, Status, Entry);
    // Freed last, because ReportFailure passes the entry to PakRoom.
    FreePak(Entry);
  }

  // Reports the most specific cause at hand: a stop recorded for the pak as a whole, then the file
  // that failed, then the bare status.
  void ReportFailure(SimulatedDevice &Device, const OpenedPak &P, const PlannedPak &Pak, EFI_STATUS Status, PAK_ENTRY *Entry) {
    if (!Pak.Failure.empty()) {
      Report(P.Where, "the installation stops at " + Pak.StopsAt + ": " + Pak.Failure + "; the run stops at this pak", ProblemKind::Fail,
             P.Line);
      return;
    }
    const PlannedFile *Failed = nullptr;
    for (const PlannedFile &F : Pak.Files) {
      // There is no break, so if several files carry a failure the last one is named.
      if (!F.Failure.empty()) Failed = &F;
    }
    std::string Room;
    if (Status == EFI_VOLUME_FULL) {
      // The room check let it pass, or the firmware gave no figure for it.
      Room = "; the OS partition (" + std::to_string(Options_.PartitionMiB) + " MiB) has no room for it";
      // The figures are optional; without them the message gives just the size of the partition.
      // They are taken after the failed installation, so the free space is what that attempt left.
      if (auto Figures = PakRoom(Device.OsPartition(), Entry)) {
        Room += ": the pak needs " + std::to_string(Figures->Peak) + " bytes at its peak, " + std::to_string(Figures->FreeSpace) +
                " are free now";
      }
    }
    // A failure of the version file, or of no known file, has no source image to name.
    if (Failed == nullptr || Failed->IsRecord) {
      Report(P.Where, "the installation fails" + std::string(Failed ? " at the version file: " + Failed->Failure : ": " + DescribeStatus(Status)) +
                          Room + "; the run stops at this pak",
             ProblemKind::Fail, P.Line);
      return;
    }
    std::string What = Escaped(Failed->Source) + ": " + Failed->Failure + Room + "; the installation stops at this file";
    // Finding the text at position 0 is a prefix test. For a container that does not decode, the
    // file is read again so that LzFailureText can explain it from the bytes, and this text
    // replaces the general one.
    if (Failed->Compressed && Failed->Failure.rfind("decompression fails", 0) == 0) {
      DeviceFile Container = ReadDeviceFile(Device.ImagePartition(), PakDir(P.Text) + u"\\" + Ucs2(Failed->Source));
      What = Escaped(Failed->Source) + ": the installer cannot decode it, and the installation stops at this file: " +
             LzFailureText(Container.Data, Status);
    }
    Report(P.Where, What, ProblemKind::Fail, P.Line);
  }

  // The run as a whole, on the given OS partition or else an empty one:
  // where it stops once earlier paks are installed (a full volume, a name
  // that reaches an earlier pak's file by its short name).
  void CheckWholeRun(TempDirs &Temp) {
    // Built here and not by LayoutFor, because the given OS partition is used with its product
    // directory in place, as earlier installations left it.
    DeviceLayout Layout;
    Layout.ImagePart = ImagePart_;
    Layout.OsPart = Options_.OsPart;
    if (Layout.OsPart.empty()) {
      // The last pak installed alone has left its files here; they would take up room and names in
      // the whole run.
      fs::remove_all(Temp.Root / "os");
      fs::create_directories(Temp.Root / "os");
      Layout.OsPart = Temp.Root / "os";
    }
    Layout.PartitionMiB = Options_.PartitionMiB;
    Layout.Firmware = Options_.Firmware;
    Layout.AcceptUnfitTrees = true;
    PlanReport Plan = MakePlan(Layout);
    if (!Plan.Fails) return;
    const std::string On = Options_.OsPart.empty() ? "on an empty OS partition" : "on this OS partition";
    for (const PlannedPak &P : Plan.Paks) {
      if (P.Outcome != PakOutcome::Fails) continue;
      std::string Where = "line " + std::to_string(P.Line) + " " + ShownLine(P.LineText);
      std::string Why = P.Failure.empty() ? "" : P.StopsAt + ": " + P.Failure;
      for (const PlannedFile &F : P.Files) {
        // A failed file replaces the reason recorded for the pak. For an image the text begins
        // with the source name, the same form ReportFailure uses, so that the search below can
        // find it.
        if (!F.Failure.empty()) Why = (F.IsRecord ? F.Installed : Escaped(F.Source)) + ": " + F.Failure;
      }
      if (Why.empty()) Why = "the installation fails: " + DescribeStatus(P.Status);
      bool Known = false;
      for (const Problem &Pr : Out_) Known = Known || (Pr.Line == P.Line && Pr.Kind == ProblemKind::Fail && Pr.What.find(Why) != std::string::npos);
      if (Known) continue;
      Report(Where, "in the whole run " + On + " the installation stops here: " + Why + "; later paks are not installed",
             ProblemKind::Fail, P.Line);
    }
  }

  fs::path ImagePart_;
  CheckOptions Options_;
  std::vector<Problem> &Out_;
  EFI_HANDLE Img_ = nullptr;
  EFI_HANDLE Scratch_ = nullptr;
  std::set<std::string> ListedDirs_;  // folded, as the list names them
};

// These words are the values of "kind" in the JSON document and are listed in the command's help,
// so a change here must be made there too.
const char *KindName(ProblemKind Kind) {
  switch (Kind) {
    case ProblemKind::Skip: return "skip";
    case ProblemKind::Fail: return "fail";
    case ProblemKind::Nothing: return "nothing";
    case ProblemKind::Warn: return "warn";
  }
  // Reached just by a value outside the four cases above.
  return "warn";
}

struct CheckCommandOptions {
  std::filesystem::path ImagePart;
  CheckOptions Check;
  bool Json = false;
};

// The exit status is 1 for any problem, mere warnings included, and is the same for text and JSON.
int RunCheck(const CheckCommandOptions &O) {
  std::vector<Problem> Problems = CheckRepository(O.ImagePart, O.Check);
  if (O.Json) {
    Json Doc;
    Doc["problems"] = Json::array();
    for (const Problem &Pr : Problems) {
      Doc["problems"].push_back({{"where", Pr.Where},
                                 {"line", Pr.Line == 0 ? Json(nullptr) : Json(Pr.Line)},
                                 {"kind", KindName(Pr.Kind)},
                                 {"what", Pr.What}});
    }
    Doc["count"] = Problems.size();
    PrintJson(Doc);
    return Problems.empty() ? 0 : 1;
  }
  for (const Problem &Pr : Problems) std::printf("%s: %s\n", Pr.Where.c_str(), Pr.What.c_str());
  if (Problems.empty()) {
    std::printf("no problems found\n");
    return 0;
  }
  std::printf("%zu problem%s found\n", Problems.size(), Problems.size() == 1 ? "" : "s");
  return 1;
}

// Options that are absent leave the defaults of CheckOptions in place. Positional[0] relies on DIR
// being declared as a positional argument in RegisterCheckCommands.
int Check(const ParsedArgs &P) {
  CheckCommandOptions O;
  O.ImagePart = P.Positional[0];
  O.Json = P.Has("--json");
  if (P.Has("--os-part")) O.Check.OsPart = P.Get("--os-part");
  ParsePartitionSize(P, O.Check.PartitionMiB);
  if (P.Has("--firmware")) O.Check.Firmware = ParseFirmware(P.Get("--firmware"));
  return RunCheck(O);
}

}  // namespace

std::vector<Problem> CheckRepository(const fs::path &ImagePart, const CheckOptions &Options) {
  // The error code keeps is_directory from throwing, so a path that cannot be examined gives the
  // same CommandError as one that does not exist.
  std::error_code Ec;
  if (!fs::is_directory(ImagePart, Ec)) throw CommandError(ImagePart.string() + ": no such directory");
  if (!Options.OsPart.empty() && !fs::is_directory(Options.OsPart, Ec)) throw CommandError(Options.OsPart.string() + ": no such directory");
  std::vector<Problem> Out;
  // The clashes need the host tree, since the simulated volumes accept such trees without
  // complaint. They come first in the result and have no list line.
  CheckCaseClashes(ImagePart, "image partition", Out);
  Checker(ImagePart, Options, Out).Run();
  return Out;
}

// Adds the command to the shared table, so it must run before the command line is looked up there.
// The help text describes the kinds and exit codes that RunCheck produces and has to change with
// them.
void RegisterCheckCommands() {
  Commands().push_back(
      {"repo check", "find everything the installer would refuse, skip or fail on",
       {Positional("DIR", "the image partition's root"),
        Option("--os-part", "DIR", "also make the whole run on this OS partition"),
        PartitionSizeOption(),
        FirmwareOption(), Flag("--json", "print one JSON document instead")},
       "Checks the repository under DIR for everything the installer would refuse, skip or fail on, through "
       "its own code on the simulated firmware, so names resolve as on the device: the current list and each "
       "of its lines (lines that name nothing, unsafe names, paths too long), each pak's header, its flags "
       "directory and install mode, and its image files, each pak installed on its own onto an empty OS "
       "partition (extensions in the wrong case, names the copy refuses, containers the decoder refuses, a pak "
       "larger than the partition), and names that clash on the device among the paks that open (version "
       "files, installed files). With --os-part the whole run is also made on that OS partition: where it "
       "stops, a full volume included.\n\n"
       "Prints one line per problem, WHERE: WHAT (with the fix), then a summary; --json prints one JSON "
       "document instead: problems (each with where, line, kind: skip, fail, nothing or warn, and what) and "
       "count.",
       "0 no problem, 1 problems found (or DIR unreadable), 2 bad arguments", Check});
}

}  // namespace zelmark
