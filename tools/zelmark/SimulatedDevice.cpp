/*
 * Builds the simulated drives and volumes that the installer runs on. The constructor first checks
 * labels, directories and read-only paths, and only then mounts: the image partition, the OS
 * partition, further volumes, then the second drive. The image is created last, on the image
 * partition's volume, and Run hands it to the installer's entry point. Volumes loaded from a host
 * directory are remembered with it, and WriteBack goes through that list.
 */
#include "tools/zelmark/SimulatedDevice.h"

#include <algorithm>
#include <cstdio>

#include "firmware/EfiDriverLib.h"
#include "installer/ZelmarkInstaller.h"
#include "storage/FatVolumeLabel.h"
#include "tools/zelmark/Cli.h"

namespace zelmark {

namespace fs = std::filesystem;

std::u16string ToUtf16(const std::string &Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

std::string FatVolumeLabel(const std::string &Label, const std::string &What) {
  // The length is checked first because the copy below writes into a field of just that size. The
  // field is padded with blanks and read back by the product's own FatLabelToString, so 'DATA  '
  // comes back as 'DATA'.
  if (Label.size() > FAT_LABEL_BYTES) {
    throw UsageError(What + " '" + Label + "' is longer than the " + std::to_string(FAT_LABEL_BYTES) + " characters of a FAT label");
  }
  UINT8 Field[FAT_LABEL_BYTES];
  std::fill(std::begin(Field), std::end(Field), UINT8(' '));
  std::copy(Label.begin(), Label.end(), Field);
  CHAR16 Kept[FAT_LABEL_CHARS];
  FatLabelToString(Field, Kept);
  std::string Out;
  for (const CHAR16 *C = Kept; *C != 0; ++C) Out += char(*C);
  return Out;
}

std::string DescribeStatus(EFI_STATUS Status) {
  // As many digits as UINTN has: the error bit is its top bit.
  char Hex[24];
  // Two digits per byte make 8 or 16 of them; the buffer has room for the longer form with 0x and
  // the NUL.
  std::snprintf(Hex, sizeof(Hex), "0x%0*llX", int(2 * sizeof(UINTN)), static_cast<unsigned long long>(Status));
  const char *Text = StatusText(Status);
  if (Text != nullptr) return std::string(Hex) + " (" + Text + ")";
  return Hex;
}

namespace {

// ReadOnly's files that lie in Dir, relative to it; Claimed marks those found.
std::vector<fs::path> ReadOnlyIn(const fs::path &Dir, const std::vector<fs::path> &ReadOnly, std::vector<bool> &Claimed) {
  std::vector<fs::path> Inside;
  fs::path Root = fs::weakly_canonical(Dir);
  for (size_t I = 0; I < ReadOnly.size(); ++I) {
    fs::path Rel = fs::weakly_canonical(ReadOnly[I]).lexically_relative(Root);
    // A path outside Root starts with '..': for Root /a/os, /a/os/x/y gives x/y and is kept, while
    // /a/img/z gives ../img/z and is passed over.
    if (Rel.empty() || *Rel.begin() == "..") continue;
    Inside.push_back(Rel);
    Claimed[I] = true;
  }
  return Inside;
}

}  // namespace

SimulatedDevice::SimulatedDevice(const DeviceLayout &Layout) : Fw_(Layout.Firmware) {
  std::vector<fs::path> Dirs;
  if (!Layout.InMemory) {
    Dirs.push_back(Layout.ImagePart);
    if (!Layout.OsPart.empty()) Dirs.push_back(Layout.OsPart);
    for (const auto &[Dir, Label] : Layout.Volumes) Dirs.push_back(Dir);
    for (const auto &[Dir, Label] : Layout.OtherDrive) Dirs.push_back(Dir);
  }
  // Every label and tree is judged before any is loaded.
  FatVolumeLabel(Layout.ImageLabel, "--image-label");
  FatVolumeLabel(Layout.OsLabel, "--os-label");
  for (const auto &[Dir, Label] : Layout.Volumes) FatVolumeLabel(Label, "--volume " + Dir.string());
  for (const auto &[Dir, Label] : Layout.OtherDrive) FatVolumeLabel(Label, "--other-drive " + Dir.string());
  for (const fs::path &Dir : Dirs) {
    if (!fs::is_directory(Dir)) throw CommandError("not a directory: " + Dir.string());
    // AcceptUnfitTrees waives the check of the tree, but the directory must still exist.
    if (Layout.AcceptUnfitTrees) continue;
    try {
      hostfw::CheckHostDir(Dir);
    } catch (const std::runtime_error &E) {
      throw CommandError(E.what());
    }
  }
  std::vector<bool> Claimed(Layout.ReadOnly.size());
  // This pass only fills Claimed, across all directories, so that a path lying in none of them is
  // refused. Mount works out each volume's own list again.
  for (const fs::path &Dir : Dirs) ReadOnlyIn(Dir, Layout.ReadOnly, Claimed);
  for (size_t I = 0; I < Claimed.size(); ++I)
    if (!Claimed[I]) throw CommandError(Layout.ReadOnly[I].string() + ": not in any partition's directory");

  auto Mount = [this, &Layout](int Drive, const fs::path &Dir, const std::string &Label) {
    hostfw::VolumeOptions Options;
    // 20 MiB of FAT16 leave 10211 clusters of 2048 bytes; other sizes in proportion.
    Options.Clusters = Layout.PartitionMiB * 10211 / 20;
    std::u16string Kept = ToUtf16(FatVolumeLabel(Label, "label"));
    // An in-memory volume returns before it is added to Mounted_, so WriteBack passes it by.
    if (Layout.InMemory) return Fw_.AddVolume(Drive, Kept, Options);
    EFI_HANDLE Volume = Fw_.AddVolume(Drive, Kept, Options);
    hostfw::HostDirOptions Load;
    std::vector<bool> Claimed(Layout.ReadOnly.size());
    Load.ReadOnly = ReadOnlyIn(Dir, Layout.ReadOnly, Claimed);
    Load.AcceptUnfit = true;  // judged above
    try {
      Fw_.LoadFromHostDir(Volume, Dir, Load);
    } catch (const std::runtime_error &E) {
      throw CommandError(E.what());
    }
    Mounted_.emplace_back(Volume, Dir);
    return Volume;
  };
  int Drive = Drive_ = Fw_.AddDrive();
  ImageVolume_ = Mount(Drive, Layout.ImagePart, Layout.ImageLabel);
  // Without an OS directory OsVolume_ stays null, except in memory, where the partition is mounted
  // empty.
  if (Layout.InMemory || !Layout.OsPart.empty()) OsVolume_ = Mount(Drive, Layout.OsPart, Layout.OsLabel);
  for (const auto &[Dir, Label] : Layout.Volumes) Mount(Drive, Dir, Label);
  if (!Layout.OtherDrive.empty()) {
    int Other = Fw_.AddDrive();
    for (const auto &[Dir, Label] : Layout.OtherDrive) Mount(Other, Dir, Label);
  }
  Image_ = Fw_.CreateImage(ImageVolume_);
  if (Layout.DebugMask) Fw_.InstallDebugMask(Image_, *Layout.DebugMask);
}

EFI_STATUS SimulatedDevice::Run() { return ZelmarkInstallerEntryPoint(Image_, Fw_.SystemTable()); }

EFI_STATUS SimulatedDevice::InitializeLibrary() { return EfiInitializeDriverLib(Image_, Fw_.SystemTable()); }

void SimulatedDevice::WriteBack() {
  for (const auto &[Volume, Dir] : Mounted_) Fw_.WriteBackToHostDir(Volume, Dir);
}

}  // namespace zelmark
