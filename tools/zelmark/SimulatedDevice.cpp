#include "tools/zelmark/SimulatedDevice.h"

#include <cstdio>

#include "firmware/EfiDriverLib.h"
#include "installer/ZelmarkInstaller.h"
#include "tools/zelmark/Cli.h"

namespace zelmark {

std::u16string ToUtf16(const std::string &Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

std::string DescribeStatus(EFI_STATUS Status) {
  // As many digits as UINTN has: the error bit is its top bit.
  char Hex[24];
  std::snprintf(Hex, sizeof(Hex), "0x%0*llX", int(2 * sizeof(UINTN)), static_cast<unsigned long long>(Status));
  const char *Text = StatusText(Status);
  if (Text != nullptr) return std::string(Hex) + " (" + Text + ")";
  return Hex;
}

SimulatedDevice::SimulatedDevice(const DeviceLayout &Layout) : Fw_(Layout.Firmware) {
  auto Mount = [this, &Layout](int Drive, const std::filesystem::path &Dir, const std::string &Label) {
    hostfw::VolumeOptions Options;
    // 20 MiB of FAT16 leave 10211 clusters of 2048 bytes; other sizes in proportion.
    Options.Clusters = Layout.PartitionMiB * 10211 / 20;
    if (Layout.InMemory) return Fw_.AddVolume(Drive, ToUtf16(Label), Options);
    if (!std::filesystem::is_directory(Dir)) throw CommandError("not a directory: " + Dir.string());
    EFI_HANDLE Volume = Fw_.AddVolume(Drive, ToUtf16(Label), Options);
    try {
      Fw_.LoadFromHostDir(Volume, Dir);
    } catch (const std::runtime_error &E) {
      throw CommandError(E.what());
    }
    Mounted_.emplace_back(Volume, Dir);
    return Volume;
  };
  int Drive = Drive_ = Fw_.AddDrive();
  ImageVolume_ = Mount(Drive, Layout.ImagePart, Layout.ImageLabel);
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
