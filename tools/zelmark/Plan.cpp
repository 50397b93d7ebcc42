/*
 * Runs the product's own list reading, install decision and installation on a simulated device and
 * turns what happened into a report for people. MakePlan opens each list line alone to word the
 * skipped ones, loads the paks again for their columns and verdicts, then installs the selected
 * paks one at a time through RecordPakInstall. For each of them PakRecorder combines the step the
 * product reports with volume snapshots and logged calls from around the installation. All phases
 * share the device's volumes, which an installation changes, so verdicts are read before the first
 * one and the closing snapshots after the last. The printing code works from the finished report
 * alone.
 */
#include "tools/zelmark/Plan.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "firmware/EfiDriverLib.h"
#include "firmware/Owners.h"
#include "hostfw/HostFirmware.h"
#include "install/InstallMode.h"
#include "install/Destination.h"
#include "install/PakInstall.h"
#include "repository/PackageList.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/DeviceFiles.h"
#include "tools/zelmark/PakRules.h"

namespace zelmark {

// Makes a key for comparing paths, not a path to open: both slash kinds become one, ASCII letters
// go to upper case, and leading, repeated and trailing slashes vanish. For example "\efi\\Boot/"
// gives "EFI/BOOT". Bytes outside a to z keep their value, so accented letters still differ by
// case.
std::string FoldPath(const std::string &Path) {
  std::string Out;
  for (char C : Path) {
    // Must come before the slash test below, so that a mixed run such as "\/" also collapses to
    // one separator.
    if (C == '\\') C = '/';
    if (C >= 'a' && C <= 'z') C = char(C - 'a' + 'A');
    if (C == '/' && (Out.empty() || Out.back() == '/')) continue;
    Out += C;
  }
  // Runs of slashes are already collapsed, so removing one character is enough.
  if (!Out.empty() && Out.back() == '/') Out.pop_back();
  return Out;
}

std::u16string LinePath(const std::string &Line) {
  std::u16string Out;
  // Each byte becomes one code unit and no UTF-8 is decoded. The unsigned type matters: byte 0xE9
  // becomes 0x00E9, where a signed char would be sign-extended to 0xFFE9.
  for (unsigned char C : Line) Out += char16_t(C);
  return Out;
}

namespace {

using Snap = std::map<std::string, std::vector<uint8_t>>;

// A name may fill its field to the last byte with no NUL after it, so the length is bounded by the
// field size.
std::string Field(const CHAR8 *Text) { return std::string(Text, strnlen(Text, PAK_NAME_FIELD)); }

std::u16string Wide(const char *Ascii) { return LinePath(Ascii); }

// The version file's path as the product formats it (VERSION_FILE_PATH).
std::u16string VersionPath(const PAK_HEADER *Header) {
  return Wide(PRODUCT_DIR_A.Text) + u"\\" + LinePath(Field(Header->PakName)) + Wide(VERSION_FILE_EXTENSION_A.Text);
}

// Snapshot entries by folded path: files only.
std::map<std::string, std::string> FilesByFold(const Snap &S) {
  std::map<std::string, std::string> Out;
  for (const auto &[Path, Data] : S) {
    // Directory entries are told by their trailing slash. If two paths fold to the same key, the
    // later one in the map's order stays.
    if (!Path.empty() && Path.back() != '/') Out[FoldPath(Path)] = Path;
  }
  return Out;
}

// The last path component of a snapshot path.
std::string BaseName(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Record stores this text in StopsAt and MakePlan compares against it to recognise a failure that
// belongs to the whole run, so both must use this constant.
constexpr const char *kProductDirStep = "the product directory";

struct ImageFile {
  std::u16string Name;
  ImageDestination Dest;
};

// The name a path reaches on the volume, as the volume holds it (a short
// name reaches its long-named file): the firmware logs the call under the
// path as it lies there. "" when it does not open.
std::string ReachedOnVolume(EFI_HANDLE Volume, const std::u16string &Path) {
  FileOwner File;
  // Path goes in as an argument of a "%s" format, so a percent sign in a file name is not read as
  // a format directive.
  if (EFI_ERROR(OpenFsPath(Volume, OPEN_MODE_READ, 0, File, u"%s", reinterpret_cast<const CHAR16 *>(Path.c_str())))) return "";
  UINTN Size = 0;
  // Called for the log entry it leaves, not for its answer, hence the zero size, the null buffer
  // and the ignored status. The next line takes the latest logged call, so no other firmware call
  // may come between the two.
  File->GetInfo(File.Get(), &gEfiFileInfoGuid, &Size, nullptr);
  std::string Reached = Utf8(hostfw::Current().Calls().back().Path);
  // Snapshot paths use forward slashes, and the messages show this path beside such names.
  std::replace(Reached.begin(), Reached.end(), '\\', '/');
  return Reached;
}

// Whether the product directory holds a version file of the pak's own name,
// as the installer looks for it (not another file its short name reaches).
bool HasOwnVersionFile(EFI_HANDLE Os, const PAK_HEADER *Header) {
  FileOwner Dir;
  if (EFI_ERROR(OpenFsPath(Os, OPEN_MODE_READ, EFI_FILE_DIRECTORY, Dir, u"%s", PRODUCT_DIR))) return false;
  PoolOwner<CHAR16> Name = VersionFileName(Header->PakName);
  BOOLEAN Found = FALSE;
  UINT64 Size = 0;
  // A null name, a failed search and an absent entry all give false, so a caller cannot tell an
  // error from a missing file.
  return Name && !EFI_ERROR(FindNamedEntry(Dir.Get(), Name.Get(), &Found, &Size)) && Found;
}

// What one pak's installation did, from the product's own report of where
// it stopped and the volume before and after.
class PakRecorder {
 public:
  // Device and Pak are kept by reference and Entry as a bare pointer, so all three must outlive
  // the recorder; only the line text is copied.
  PakRecorder(SimulatedDevice &Device, PAK_ENTRY *Entry, const std::string &Line, PlannedPak &Pak)
      : Device_(Device), Fw_(Device.Firmware()), Entry_(Entry), Line_(Line), Pak_(Pak) {}

  // Returns the pak's installation status.
  EFI_STATUS Install() {
    EFI_HANDLE Os = Device_.OsPartition();
    // Everything read from here to the installation call is state which that call may change; none
    // of it can be recovered afterwards.
    Before_ = Fw_.View(Os).Snapshot();
    std::u16string Ver = VersionPath(Entry_->Header);
    // Asked beforehand because a successful installation leaves a version file of this name
    // whether or not there was one.
    VersionExisted_ = HasOwnVersionFile(Os, Entry_->Header);
    UINT32 Mode = INSTALL_MODE_AUTO;
    ForcedBefore_ = !EFI_ERROR(GetInstallMode(Entry_->FlagsDir, &Mode)) && Mode == INSTALL_MODE_FORCE;
    std::vector<DeviceEntry> Entries;
    ListDeviceDir(Device_.ImagePartition(), Wide(REPOSITORY_DIR_A.Text) + u"\\" + LinePath(Line_), Entries);
    for (const DeviceEntry &E : Entries) {
      if (E.IsDir) continue;
      ImageDestination D = DestinationOf(E.Name);
      // Report_.ImagesTried counts images, so other files are left out here to keep the two in
      // step. Refused images stay in the list, since the copy does stop at them. The entries have
      // to come in the order in which the installation meets them.
      if (D.IsImage) Images_.push_back({E.Name, D});
    }

    // The call log covers the device's whole life; this index marks where the calls of this pak
    // begin.
    size_t First = Fw_.Calls().size();
    // A list of one pak puts the two snapshots around this pak alone, so each change between them
    // is its own.
    PAK_ENTRY *One[] = {Entry_};
    EFI_STATUS Status = InstallPaksReported(Os, 1, One, &Report_);
    After_ = Fw_.View(Os).Snapshot();
    // Copied before Record runs, because the probes made there to word a failure are logged as
    // well and are no part of the installation.
    Calls_.assign(Fw_.Calls().begin() + long(First), Fw_.Calls().end());
    Record(Status, Ver);
    return Status;
  }

  std::vector<std::string> Written;  // product-directory files written, as named after

 private:
  std::string DestFold(const ImageFile &I) const { return FoldPath(std::string(PRODUCT_DIR_A.Text) + "/" + Utf8(I.Dest.Name)); }

  // The bytes the copy of I writes, through the product's own reading.
  std::optional<std::vector<uint8_t>> Expected(const ImageFile &I, std::string &Why) const {
    // CopyFailure uses this to tell a bad source from a bad destination: nullopt with Why set
    // means the file in the pak cannot be read or unpacked, whatever the state of the OS
    // partition.
    std::u16string Path = Wide(REPOSITORY_DIR_A.Text) + u"\\" + LinePath(Line_) + u"\\" + I.Name;
    if (!I.Dest.Compressed) {
      DeviceFile F = ReadDeviceFile(Device_.ImagePartition(), Path);
      if (EFI_ERROR(F.Status)) {
        Why = "it cannot be read: " + DescribeStatus(F.Status);
        return std::nullopt;
      }
      return F.Data;
    }
    FileOwner File;
    EFI_STATUS Status = OpenFsPath(Device_.ImagePartition(), OPEN_MODE_READ, 0, File, u"%s", reinterpret_cast<const CHAR16 *>(Path.c_str()));
    PoolOwner<UINT8> Output;
    UINT64 Size = 0;
    // Runs only after a successful open; otherwise the status of the open itself goes into Why.
    if (!EFI_ERROR(Status)) Status = ReadAndDecompressFileToBuffer(File.Get(), Output, &Size);
    if (EFI_ERROR(Status)) {
      Why = "decompression fails: " + DescribeStatus(Status);
      return std::nullopt;
    }
    // Success without a buffer means an empty file, not a failure, and the pointer arithmetic is
    // then skipped.
    return Output ? std::vector<uint8_t>(Output.Get(), Output.Get() + Size) : std::vector<uint8_t>{};
  }

  // Why the copy of Images_[Index] fails, the run's status given. A refused
  // short name leaves the file it reached as it was, so the volume after the
  // run shows which file that is.
  std::string CopyFailure(size_t Index, EFI_STATUS Status) const {
    const ImageFile &I = Images_[Index];
    // The causes are tried in the order the copy would meet them: a refused name stops it before
    // any reading, then the source is read, and only then can the destination be at fault.
    if (I.Dest.Refused) return I.Dest.Why + " (" + DescribeStatus(Status) + ")";
    std::string Why;
    if (!Expected(I, Why)) return Why;
    std::string Reached = ReachedOnVolume(Device_.OsPartition(), Wide(PRODUCT_DIR_A.Text) + u"\\" + I.Dest.Name);
    std::string Own = std::string(PRODUCT_DIR_A.Text) + "/" + Utf8(I.Dest.Name);
    // The paths are compared folded, so a file that differs from the wanted name in case only is
    // the same file. A destination LONGNA~1.BIN that opens LongName.bin does differ, and then the
    // message names the file in the way.
    if (Status == EFI_ACCESS_DENIED && !Reached.empty() && FoldPath(Reached) != FoldPath(Own)) {
      return Own + " is the short name of " + Reached + ", another file: the installer neither removes nor writes it (" +
             DescribeStatus(Status) + "); fix: rename " + Utf8(I.Name);
    }
    return "the copy fails: " + DescribeStatus(Status) + NoFigure(Status);
  }

  // U-Boot reports a full volume as a Device Error, and gives no free-space
  // figure for the installer to check first.
  std::string NoFigure(EFI_STATUS Status) const {
    // Adds text only where the status alone would mislead; with a free-space figure the room check
    // has already had its say, and the result is empty.
    if (Status != EFI_DEVICE_ERROR || Report_.HasFreeSpace) return "";
    // Taken from the simulated volume as it stands after the failed run, not as it was before it.
    uint64_t Free = Fw_.View(Device_.OsPartition()).FreeBytes();
    return "; the OS partition has " + std::to_string(Free) +
           " bytes free, and the firmware gives no free-space figure for the installer to check the room first";
  }

  std::string RoomFailure(EFI_STATUS Status) const {
    // The last condition also keeps the unsigned subtraction from wrapping. With a peak of 5000
    // and 3000 bytes free, the message says 2000 bytes more are needed.
    if (Status == EFI_VOLUME_FULL && Report_.HasRoom && Report_.Room.Peak > Report_.FreeSpace) {
      return "it needs " + std::to_string(Report_.Room.Peak - Report_.FreeSpace) + " bytes more than the OS partition has free (" +
             std::to_string(Report_.Room.Peak) + " needed at its peak, " + std::to_string(Report_.FreeSpace) +
             " free): nothing of it is removed; fix: free that much on the OS partition or use a larger one";
    }
    return "the room it needs cannot be worked out: " + DescribeStatus(Status) + "; nothing of it is removed";
  }

  std::string VersionFailure(EFI_STATUS Status, const std::string &What) const {
    std::string Reached = ReachedOnVolume(Device_.OsPartition(), VersionPath(Entry_->Header));
    // The path opens although the directory has no entry of that exact name, so a short name led
    // to another file. What is the wording for other causes and has to end with its own separator,
    // since the status follows it directly.
    if (Status == EFI_ACCESS_DENIED && !Reached.empty() && !HasOwnVersionFile(Device_.OsPartition(), Entry_->Header)) {
      return std::string(PRODUCT_DIR_A.Text) + "/" + Field(Entry_->Header->PakName) + VERSION_FILE_EXTENSION_A.Text +
             " is the short name of " + Reached + ", another file: the installer neither removes nor writes it (" +
             DescribeStatus(Status) + "); fix: rename the pak";
    }
    return What + DescribeStatus(Status) + NoFigure(Status);
  }

  // Fills Pak_ from the reported step and the two snapshots. The switch decides how many images
  // were copied and words the failures that belong to no file; the loops after it build the file
  // rows.
  void Record(EFI_STATUS Status, const std::u16string &Ver) {
    Pak_.Status = Status;
    const std::string VerFold = FoldPath(Utf8(Ver));
    std::map<std::string, std::string> AfterFiles = FilesByFold(After_);
    std::map<std::string, std::string> BeforeFiles = FilesByFold(Before_);

    for (const hostfw::CallRecord &C : Calls_) {
      std::string Path = Utf8(C.Path);
      // The slash added after the folded directory keeps a sibling whose name merely starts with
      // the same letters from matching.
      if (C.Which != hostfw::Service::Write || FoldPath(Path).rfind(FoldPath(PRODUCT_DIR_A.Text) + "/", 0) != 0) continue;
      auto Named = AfterFiles.find(FoldPath(Path));
      // The name the volume holds is preferred; a file written and then removed again is shown
      // under its logged path.
      std::string Shown = Named != AfterFiles.end() ? Named->second : Path;
      // One file may take several writes, so a name already listed is not added again.
      if (std::find(Written.begin(), Written.end(), Shown) == Written.end()) Written.push_back(Shown);
    }

    // Where it stopped, as the installation reports it.
    PAK_INSTALL_STEP Step = EFI_ERROR(Status) ? Report_.Step : PAK_INSTALL_DONE;
    // Reaching the images step means the removal before it went through. The comparison relies on
    // the enumerators following the order of the installation.
    Pak_.RemovesVersionFile = VersionExisted_ && Step >= PAK_INSTALL_IMAGES;
    size_t Done = Images_.size();  // the images copied before the failing one
    std::string Failure;
    switch (Step) {
      case PAK_INSTALL_PRODUCT_DIR:
        Pak_.StopsAt = kProductDirStep;
        Pak_.Failure = "the product directory cannot be opened or made: " + DescribeStatus(Status);
        Done = 0;
        break;
      case PAK_INSTALL_ROOM:
        Pak_.StopsAt = "the room check";
        Pak_.Failure = RoomFailure(Status);
        Done = 0;
        break;
      case PAK_INSTALL_OLD_VERSION:
        Pak_.StopsAt = "removing the old version file";
        Pak_.Failure = VersionFailure(Status, "the old version file cannot be removed: ");
        Done = 0;
        break;
      case PAK_INSTALL_IMAGES:
        // With no image tried, or a count beyond the list, the failure cannot be pinned on a file,
        // so it is put down to reading the directory.
        if (Report_.ImagesTried == 0 || Report_.ImagesTried > Images_.size()) {
          Pak_.StopsAt = "reading the pak directory";
          Pak_.Failure = "the pak directory cannot be read: " + DescribeStatus(Status);
          Done = 0;
        } else {
          // ImagesTried includes the failing image: a value of 3 gives Done = 2, so images 0 and 1
          // were copied and index 2 failed.
          Done = Report_.ImagesTried - 1;
          Failure = CopyFailure(Done, Status);
        }
        break;
      // Done keeps its starting value, since all the images were copied; a failing version file is
      // worded further down, with its own row.
      case PAK_INSTALL_VERSION_FILE:
      case PAK_INSTALL_DONE: break;
    }

    // The bound includes Done so that the failing image gets a row too. When all were copied, Done
    // equals the size and the first condition ends the loop.
    for (size_t I = 0; I < Images_.size() && I <= Done; I++) {
      const ImageFile &Image = Images_[I];
      PlannedFile F;
      F.Source = Utf8(Image.Name);
      F.Compressed = Image.Dest.Compressed;
      if (I == Done) {
        // Done is also 0 when the run stopped before the images. No image is to blame then, and
        // the list stays empty.
        if (Failure.empty()) break;
        // A refused image has nothing written under its destination name, so its source name
        // stands in the row.
        F.Installed = Image.Dest.Refused ? F.Source : Utf8(Image.Dest.Name);
        F.Failure = Failure;
        Pak_.StopsAt = "the copy of " + F.Source;
        Pak_.Files.push_back(F);
        break;
      }
      auto Named = AfterFiles.find(DestFold(Image));
      // Shows the spelling the volume holds, which can differ in case from the one asked for.
      F.Installed = Named != AfterFiles.end() ? BaseName(Named->second) : Utf8(Image.Dest.Name);
      if (Named != AfterFiles.end()) F.Bytes = After_.at(Named->second).size();
      Pak_.Files.push_back(F);
    }
    // The version file is written after the images, so it gets a row only when the run came that
    // far, whether it succeeded or not.
    if (Step == PAK_INSTALL_VERSION_FILE || Step == PAK_INSTALL_DONE) {
      PlannedFile F;
      F.IsRecord = true;
      auto Named = AfterFiles.find(VerFold);
      F.Installed = Named != AfterFiles.end() ? BaseName(Named->second) : Utf8(Ver.substr(Ver.find(u'\\') + 1));
      if (Named != AfterFiles.end()) F.Bytes = After_.at(Named->second).size();
      if (EFI_ERROR(Status)) {
        F.Failure = VersionFailure(Status, "the version file cannot be written: ");
        Pak_.StopsAt = "the version file";
      }
      Pak_.Files.push_back(F);
    }

    // Compared by folded path, so a file replaced under another spelling does not count as
    // removed. An old version file that was not written again is in this list as well.
    for (const auto &[Fold, Path] : BeforeFiles) {
      if (AfterFiles.count(Fold) == 0 && Fold.rfind(FoldPath(PRODUCT_DIR_A.Text) + "/", 0) == 0) Pak_.Removed.push_back(Path);
    }
    // Read a second time after the run: a mode that was forced before has either been set back or
    // stayed, and exactly one of the two flags is set. Both are left alone for a pak that was not
    // forced.
    if (ForcedBefore_) {
      UINT32 Mode = INSTALL_MODE_AUTO;
      bool StillForced = !EFI_ERROR(GetInstallMode(Entry_->FlagsDir, &Mode)) && Mode == INSTALL_MODE_FORCE;
      Pak_.ResetsForce = !StillForced;
      Pak_.ForceStays = StillForced;
    }
  }

  SimulatedDevice &Device_;
  hostfw::Firmware &Fw_;
  PAK_ENTRY *Entry_;
  std::string Line_;
  PlannedPak &Pak_;
  Snap Before_, After_;
  std::vector<hostfw::CallRecord> Calls_;
  std::vector<ImageFile> Images_;
  PAK_INSTALL_REPORT Report_{};
  bool VersionExisted_ = false;
  bool ForcedBefore_ = false;
};

// The pak's table columns from its header, mode and version file.
void Describe(SimulatedDevice &Device, PAK_ENTRY *Entry, PlannedPak &Pak) {
  const PAK_HEADER *H = Entry->Header;
  Pak.Group = Escaped(Field(H->PakGroupName));
  Pak.Name = Escaped(Field(H->PakName));
  Pak.Revision = Escaped(Field(H->Revision));
  // The escaped forms above are for display; these keep the bytes as they are, since escaping
  // changes backslashes and unprintable characters.
  Pak.GroupBytes = Field(H->PakGroupName);
  Pak.NameBytes = Field(H->PakName);
  Pak.RevisionBytes = Field(H->Revision);
  Pak.Datecode = ReadLe64(H->Datecode);
  UINT32 Mode = INSTALL_MODE_AUTO;
  EFI_STATUS ModeStatus = GetInstallMode(Entry->FlagsDir, &Mode);
  // Unreadable flags are shown as auto with a note, which keeps them apart from flags that say
  // auto.
  Pak.Mode = EFI_ERROR(ModeStatus) ? "auto (no installflags)" : InstallModeName(Mode);
  Pak.ModeIsForce = !EFI_ERROR(ModeStatus) && Mode == INSTALL_MODE_FORCE;
  // A name that reaches another pak's version file by its short name has
  // no record: the installer does not read that file as this pak's.
  if (!HasOwnVersionFile(Device.OsPartition(), H)) return;
  DeviceFile Record = ReadDeviceFile(Device.OsPartition(), VersionPath(H));
  if (!Record.Opened) return;
  // Set before the status is looked at, so a record that opens but cannot be read still shows up
  // with its note.
  Pak.HasRecord = true;
  if (EFI_ERROR(Record.Status)) {
    Pak.RecordNote = "unreadable: " + DescribeStatus(Record.Status);
    return;
  }
  const std::vector<uint8_t> &B = Record.Data;
  if (B.size() >= DATECODE_BYTES) Pak.RecordDatecode = ReadLe64(B.data());
  // End is the index of the NUL that closes the revision, or the file size when there is none. For
  // an 8-byte date code followed by "1.2" and a NUL, the size is 12 and End is 11, so the revision
  // is bytes 8 to 10.
  size_t End = B.size() > DATECODE_BYTES ? size_t(std::find(B.begin() + DATECODE_BYTES, B.end(), uint8_t(0)) - B.begin()) : 0;
  if (End > DATECODE_BYTES) {
    Pak.RecordRevisionBytes = std::string(B.begin() + DATECODE_BYTES, B.begin() + long(End));
    Pak.RecordRevision = Escaped(Pak.RecordRevisionBytes);
  }
  // A file too short for the date code, or a revision without its closing NUL, is not taken as a
  // record. PrintPlan then shows this note in place of the revision and a dash for the date.
  if (B.size() < DATECODE_BYTES || End == B.size()) Pak.RecordNote = "no record: " + std::to_string(B.size()) + " bytes";
}

std::string Plural(size_t N, const char *Word) { return std::to_string(N) + " " + Word + (N == 1 ? "" : "s"); }

}  // namespace

// Really installs on the simulated volumes, so calls for several paks build on each other. Written
// may be null; otherwise names are appended to what it already holds, and a file written by two
// paks can appear twice.
EFI_STATUS RecordPakInstall(SimulatedDevice &Device, PAK_ENTRY *Entry, const std::string &Line, PlannedPak &Pak,
                            std::vector<std::string> *Written) {
  PakRecorder Recorder(Device, Entry, Line, Pak);
  EFI_STATUS Status = Recorder.Install();
  if (Written != nullptr) Written->insert(Written->end(), Recorder.Written.begin(), Recorder.Written.end());
  // Compares with EFI_SUCCESS and not through EFI_ERROR, so a warning status counts as a failure
  // too.
  Pak.Outcome = Status == EFI_SUCCESS ? PakOutcome::Installed : PakOutcome::Fails;
  return Status;
}

// Leaves Device in the state after the run, with the selected paks installed as far as the run
// got. Throws CommandError when the firmware does not start or when two readings of the repository
// disagree.
PlanReport MakePlan(SimulatedDevice &Device) {
  EFI_STATUS Status = Device.InitializeLibrary();
  if (EFI_ERROR(Status)) throw CommandError("the simulated firmware did not start: " + DescribeStatus(Status));
  hostfw::Firmware &Fw = Device.Firmware();
  EFI_HANDLE Img = Device.ImagePartition(), Os = Device.OsPartition();
  PlanReport Plan;
  // Asked before any installation, since the first one creates the directory.
  Plan.CreatesProductDir = !ReadDeviceFile(Os, Wide(PRODUCT_DIR_A.Text)).IsDir;

  // Each line on its own, as LoadRepositoryPaks opens them.
  std::vector<std::pair<size_t, std::string>> Opened;
  {
    UINTN Count = 0;
    CHAR8 **Lines = nullptr;
    Plan.ListStatus = ReadPackageList(Img, &Count, &Lines);
    if (!EFI_ERROR(Plan.ListStatus)) {
      Plan.LineCount = Count;
      for (UINTN I = 0; I < Count; I++) {
        PAK_ENTRY *Entry = nullptr;
        PAK_OPEN_REPORT Report{};
        // The returned status is not needed: a non-null Entry means the line opened, and Report
        // carries the step and status otherwise.
        OpenPakReported(Img, Lines[I], &PAK_TYPE_GUID, &Entry, &Report);
        std::string Text = Lines[I];
        if (Entry != nullptr) {
          FreePak(Entry);
          // Line numbers count from 1. The entry itself is already freed; number and text are kept
          // to be matched with the second loading below.
          Opened.emplace_back(I + 1, Text);
          continue;
        }
        std::optional<PakHeaderView> Header;
        // Only a pak that got past reading its header has one to show; the test relies on the
        // order of the step enumerators.
        if (Report.Step > PAK_OPEN_HEADER_READ) {
          DeviceFile Bytes = ReadDeviceFile(Img, Wide(REPOSITORY_DIR_A.Text) + u"\\" + LinePath(Text) + u"\\" + Wide(PAK_HEADER_FILE_A.Text));
          Header = DecodePakHeader(Bytes.Data);
          // A header that does not decode is replaced by an empty view with the real file size, so
          // that OpenFaultText can still tell how long the file is.
          if (!Header) {
            Header = PakHeaderView{};
            Header->FileSize = Bytes.Data.size();
          }
        }
        Plan.Skipped.push_back({I + 1, Escaped(Text), Text, Report, OpenFaultText(Report, Header)});
      }
      FreePackageList(Count, Lines);
    }
  }

  // The verdicts, pak by pak, on entries of their own.
  {
    UINTN Count = 0;
    PAK_ENTRY **Paks = nullptr;
    if (!EFI_ERROR(LoadRepositoryPaks(Img, &PAK_TYPE_GUID, &Count, &Paks))) {
      // Entries are paired with the lines opened earlier purely by position, so a different count
      // would attach verdicts to the wrong lines.
      if (Count != Opened.size()) {
        // The list is held by a bare pointer, so it is released by hand before throwing.
        FreePakList(Count, Paks);
        throw CommandError("the package list changed while it was read");
      }
      for (UINTN I = 0; I < Count; I++) {
        PlannedPak Pak;
        Pak.Line = Opened[I].first;
        Pak.LineText = Opened[I].second;
        Describe(Device, Paks[I], Pak);
        INSTALL_VERDICT Verdict = INSTALL_NO_VERSION_FILE;
        Pak.Install = DecideInstall(Os, Paks[I], &Verdict) == EFI_SUCCESS;
        Pak.Verdict = Verdict;
        // NotReached is the starting value for a pak to be installed; it remains for those behind
        // a failing pak, while RecordPakInstall overwrites it for those that are tried.
        Pak.Outcome = Pak.Install ? PakOutcome::NotReached : PakOutcome::Kept;
        Plan.Paks.push_back(Pak);
      }
      FreePakList(Count, Paks);
    }
  }

  // The product's own selection, then its installation, one pak at a time.
  UINTN Selected = 0;
  PAK_ENTRY **Selection = nullptr;
  Plan.SelectStatus = GetPaksToInstall(Img, Os, &Selected, &Selection);
  // Not Found means there is nothing to install, which ends a run with success; any other error is
  // the result of the run.
  Plan.RunStatus = Plan.SelectStatus == EFI_NOT_FOUND ? EFI_SUCCESS : Plan.SelectStatus;
  if (!EFI_ERROR(Plan.SelectStatus)) {
    // Holds pointers into Plan.Paks, so that vector must not grow or be reordered until the
    // installations are done.
    std::vector<PlannedPak *> Chosen;
    for (PlannedPak &P : Plan.Paks) {
      if (P.Install) Chosen.push_back(&P);
    }
    // Selection and Chosen are walked side by side below, so the product's selection has to match
    // the separately made verdicts in number.
    if (Chosen.size() != Selected) {
      FreePakList(Selected, Selection);
      throw CommandError("the selection differs from the verdicts: the repository changed while it was read");
    }
    for (UINTN I = 0; I < Selected; I++) {
      EFI_STATUS PakStatus = RecordPakInstall(Device, Selection[I], Chosen[I]->LineText, *Chosen[I], &Plan.Written);
      Plan.RunStatus = PakStatus;
      if (PakStatus == EFI_SUCCESS) continue;
      // InstallPaks opens the product directory before the first pak.
      if (Chosen[I]->StopsAt == kProductDirStep) {
        // The missing directory is no fault of this pak. Turning it back into one not reached
        // leaves no failed pak, and the outcome below then blames the directory.
        Chosen[I]->Outcome = PakOutcome::NotReached;
        Chosen[I]->Files.clear();
        Chosen[I]->StopsAt = "";
        Chosen[I]->Failure = "";
      }
      // The first failure ends the run; RunStatus keeps its status and the remaining paks stay not
      // reached.
      break;
    }
    FreePakList(Selected, Selection);
  }
  Plan.ImageAfter = Fw.View(Img).Snapshot();
  Plan.OsAfter = Fw.View(Os).Snapshot();
  Plan.Fails = Plan.RunStatus != EFI_SUCCESS;

  size_t Installed = 0, Files = 0;
  uint64_t Bytes = 0;
  const PlannedPak *Failed = nullptr;
  for (const PlannedPak &P : Plan.Paks) {
    // At most one pak can have this outcome, because the loop above stops at the first failure.
    if (P.Outcome == PakOutcome::Fails) Failed = &P;
    if (P.Outcome != PakOutcome::Installed) continue;
    Installed++;
    // Version records count as files: a pak with two images adds three files, and the record's
    // bytes are in the sum.
    for (const PlannedFile &F : P.Files) Files++, Bytes += F.Bytes;
  }
  if (Plan.SelectStatus == EFI_NOT_FOUND && (EFI_ERROR(Plan.ListStatus) || Plan.LineCount == 0)) {
    // An unreadable list gives its own status; a list that reads well but has no lines gives the
    // Not Found of the selection.
    EFI_STATUS Why = EFI_ERROR(Plan.ListStatus) ? Plan.ListStatus : Plan.SelectStatus;
    Plan.Outcome = "nothing to install: no package list with lines (" + DescribeStatus(Why) + "); the run ends with success";
  } else if (EFI_ERROR(Plan.SelectStatus) && Plan.SelectStatus != EFI_NOT_FOUND) {
    Plan.Outcome = "the run fails: the package list cannot be read: " + DescribeStatus(Plan.SelectStatus);
  } else if (Failed != nullptr) {
    std::string Where = Failed->Group + "\\" + Failed->Name;
    for (const PlannedFile &F : Failed->Files) {
      // The version record has no source file, so it is named by its installed name.
      if (!F.Failure.empty()) Where += ": " + (F.IsRecord ? F.Installed : F.Source) + ": " + F.Failure;
    }
    // A pak-level failure comes with its step. Without one, the file rows have already explained
    // the failure, and the last branch covers a pak that has neither.
    if (!Failed->Failure.empty()) {
      Where += ": " + Failed->StopsAt + ": " + Failed->Failure;
    } else if (Failed->Files.empty()) {
      Where += ": " + (Failed->StopsAt.empty() ? std::string("the installation") : Failed->StopsAt) + " fails: " +
               DescribeStatus(Failed->Status);
    }
    Plan.Outcome = "the run fails: " + Where + "; later paks are not installed";
    if (Installed > 0) Plan.Outcome += " (" + Plural(Installed, "pak") + " installed before)";
    Plan.Outcome += "; the run ends with " + DescribeStatus(Plan.RunStatus);
  } else if (Plan.Fails) {
    // Reached when the run failed but no pak is marked as failing, as happens after the reset for
    // the product directory above.
    Plan.Outcome = "the run fails with " + DescribeStatus(Plan.RunStatus) + ": the product directory " +
                   std::string(PRODUCT_DIR_A.Text) + " cannot be opened or made";
  } else if (Installed == 0) {
    Plan.Outcome = "nothing to install; the run ends with success";
  } else {
    Plan.Outcome = Plural(Installed, "pak") + " to install: " + Plural(Files, "file") + ", " + std::to_string(Bytes) +
                   " bytes written to " + PRODUCT_DIR_A.Text + "/ on the OS partition";
  }
  // Makes the outcome of a failing plan start with these words whichever branch worded it.
  if (Plan.Fails && Plan.Outcome.rfind("the run fails", 0) != 0) Plan.Outcome = "the run fails: " + Plan.Outcome;
  return Plan;
}

PlanReport MakePlan(const DeviceLayout &Layout) {
  // The device ends with this call. To go on working with the installed volumes, pass a device to
  // the other overload.
  SimulatedDevice Device(Layout);
  return MakePlan(Device);
}

PlanReport MakePlan(const std::filesystem::path &ImagePart, const std::filesystem::path &OsPart) {
  // Settings other than the two directories keep the defaults of DeviceLayout.
  DeviceLayout Layout;
  Layout.ImagePart = ImagePart;
  Layout.OsPart = OsPart;
  return MakePlan(Layout);
}

void PrintPlan(const PlanReport &Plan, FILE *Out) {
  if (!Plan.Paks.empty()) {
    std::vector<std::vector<std::string>> Rows = {
        {"line", "pak", "revision", "date code", "installed rev.", "installed date code", "mode", "verdict"}};
    for (const PlannedPak &P : Plan.Paks) {
      // A note takes the place of the revision, and the date column then shows a dash, so values
      // from a faulty record are not shown as installed.
      std::string Rev = P.HasRecord ? (P.RecordNote.empty() ? P.RecordRevision : P.RecordNote) : "-";
      std::string Date = P.HasRecord && P.RecordNote.empty() ? FormatDatecode(P.RecordDatecode) : "-";
      Rows.push_back({std::to_string(P.Line), P.Group + "\\" + P.Name, P.Revision, FormatDatecode(P.Datecode), Rev, Date, P.Mode,
                      std::string(P.Install ? "install" : "keep") + ": " + VerdictText(P.Verdict)});
    }
    // Each column is as wide as its longest cell, headings included.
    std::vector<size_t> Width(Rows[0].size(), 0);
    for (const auto &Row : Rows) {
      for (size_t C = 0; C < Row.size(); C++) Width[C] = std::max(Width[C], Row[C].size());
    }
    for (const auto &Row : Rows) {
      std::string Line;
      for (size_t C = 0; C < Row.size(); C++) {
        Line += Row[C];
        // The gap is at least two spaces: in a column of width 8 a cell of 3 characters gets 7.
        // The last column gets none, so lines do not end in blanks.
        if (C + 1 < Row.size()) Line += std::string(Width[C] - Row[C].size() + 2, ' ');
      }
      std::fprintf(Out, "%s\n", Line.c_str());
    }
  }
  for (const SkippedLine &S : Plan.Skipped) {
    std::fprintf(Out, "line %zu \"%s\": skipped: %s (%s)\n", S.Line, S.Text.c_str(), S.Why.c_str(),
                 DescribeStatus(S.Report.Status).c_str());
  }
  // Delays the heading until a pak to be installed turns up, so a plan that keeps everything
  // prints none.
  bool Any = false;
  for (const PlannedPak &P : Plan.Paks) {
    if (!P.Install) continue;
    if (!Any) {
      std::fprintf(Out, "\nWritten to %s/ on the OS partition%s:\n", PRODUCT_DIR_A.Text,
                   Plan.CreatesProductDir ? " (the directory is created)" : "");
      Any = true;
    }
    if (P.Outcome == PakOutcome::NotReached) {
      std::fprintf(Out, "  %s\\%s: not reached (the run stops before it)\n", P.Group.c_str(), P.Name.c_str());
      continue;
    }
    std::fprintf(Out, "  %s\\%s%s\n", P.Group.c_str(), P.Name.c_str(), P.Outcome == PakOutcome::Fails ? ": FAILS" : "");
    if (P.RemovesVersionFile) {
      // After a failure the pak has no version file left, which is what makes the next run choose
      // it again.
      std::fprintf(Out, "    %s.ver removed first (the old version file)%s\n", P.Name.c_str(),
                   P.Outcome == PakOutcome::Fails ? "; it stays removed, so the next run installs the pak again" : "");
    }
    if (!P.Failure.empty()) std::fprintf(Out, "    FAILS at %s: %s\n", P.StopsAt.c_str(), P.Failure.c_str());
    for (const PlannedFile &F : P.Files) {
      std::string From = F.Compressed ? "  (decompressed from " + Escaped(F.Source) + ")" : "";
      if (F.IsRecord) From = "  (version record)";
      if (!F.Failure.empty()) {
        std::fprintf(Out, "    %-32s FAILS: %s%s\n", Escaped(F.Installed).c_str(), F.Failure.c_str(), From.c_str());
      } else {
        std::fprintf(Out, "    %-32s %10llu bytes%s\n", Escaped(F.Installed).c_str(), static_cast<unsigned long long>(F.Bytes),
                     From.c_str());
      }
    }
    for (const std::string &R : P.Removed) {
      // The old version file has its own line above, so it is passed over here.
      if (FoldPath(R) == FoldPath(std::string(PRODUCT_DIR_A.Text) + "/" + P.Name + VERSION_FILE_EXTENSION_A.Text)) continue;
      std::fprintf(Out, "    %s removed: its replacement is not written\n", Escaped(R).c_str());
    }
    if (P.ResetsForce) std::fprintf(Out, "    install mode force is set back to auto in the repository\n");
    if (P.ForceStays) std::fprintf(Out, "    install mode stays force: the run fails before setting it back to auto\n");
  }
  std::fprintf(Out, "\n%s\n", Plan.Outcome.c_str());
}

namespace {

int PlanCommand(const ParsedArgs &P) {
  DeviceLayout Layout;
  // Both directory options are registered as required, so they are read without asking whether
  // they were given.
  Layout.ImagePart = P.Get("--image-part");
  Layout.OsPart = P.Get("--os-part");
  ParsePartitionSize(P, Layout.PartitionMiB);
  if (P.Has("--firmware")) Layout.Firmware = ParseFirmware(P.Get("--firmware"));
  PlanReport Plan = MakePlan(Layout);
  if (P.Has("--json")) std::fputs(PlanJson(Plan).c_str(), stdout);
  else PrintPlan(Plan, stdout);
  // A plan with nothing to install also returns 0, since such a run ends with success.
  return Plan.Fails ? 1 : 0;
}

}  // namespace

void RegisterPlanCommands() {
  Commands().push_back(
      {"plan", "show what a run would install, and why (nothing is written)",
       {Required(Option("--image-part", "DIR", "the image partition's files")),
        Required(Option("--os-part", "DIR", "the OS partition's files")),
        PartitionSizeOption(),
        FirmwareOption(), Flag("--json", "print one JSON document instead (its fields in README)")},
       "A dry run: the installer's own code runs on the simulated firmware over an in-memory copy of the two "
       "directories: the package list and each pak (the lines that do not open, and why), the install decision "
       "against the OS partition's version files, then the installation itself. Prints a table with each pak's "
       "group, name, revision and date code in the repository and on the OS partition, its install mode and the "
       "installer's verdict, then per pak what the run removes and writes (names and bytes), whether a forced "
       "mode is set back to auto, and where the run stops (a failing copy, a full volume). Bytes taken from "
       "files are shown escaped. Nothing is written to either directory.",
       "0 when the run would succeed, 1 when it would fail, 2 bad arguments", PlanCommand});
}

}  // namespace zelmark
