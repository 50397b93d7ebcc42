// A device made of host directories (or of empty volumes): the image and OS
// partitions as volumes of one drive on the simulated firmware, ready to run
// the installer on. The CLI's commands and the tests build theirs here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostfw/HostFirmware.h"
#include "storage/ProductConstants.h"

namespace zelmark {

// Each partition's size: the 20 MiB FAT16 volume the device was measured on,
// unless told otherwise (at most 64 GiB).
constexpr uint64_t kDefaultPartitionMiB = 20;
constexpr uint64_t kMaxPartitionMiB = 65536;

struct DeviceLayout {
  std::filesystem::path ImagePart;
  std::filesystem::path OsPart;  // empty: a drive without an OS partition
  uint64_t PartitionMiB = kDefaultPartitionMiB;
  std::string ImageLabel = "IMAGES";
  std::string OsLabel = OS_PARTITION_LABEL_A.Text;
  std::vector<std::pair<std::filesystem::path, std::string>> Volumes;     // more volumes on the same drive
  std::vector<std::pair<std::filesystem::path, std::string>> OtherDrive;  // volumes on a second drive
  std::optional<UINTN> DebugMask;  // without it the image has no debug-mask protocol
  // Every volume starts empty, with no host directory behind it (the paths are
  // not used and there is nothing to write back): the tests fill them through
  // the firmware's volume views.
  bool InMemory = false;
  // Host files (inside one of the directories) that the volume holds
  // read-only whatever their mode.
  std::vector<std::filesystem::path> ReadOnly;
  // Loads trees FAT could not hold as they are, for a checker that reports
  // them itself; otherwise such a tree is refused before anything is loaded.
  bool AcceptUnfitTrees = false;

  // Both partitions in memory, empty.
  static DeviceLayout Empty() {
    DeviceLayout Layout;
    Layout.InMemory = true;
    return Layout;
  }
  hostfw::Profile Firmware = hostfw::Profile::Edk2;  // the firmware family the device boots
};

class SimulatedDevice {
 public:
  explicit SimulatedDevice(const DeviceLayout &Layout);
  // Runs the installer once; the firmware keeps what it printed.
  EFI_STATUS Run();
  // Sets up the driver library as the entry point does, for calling single
  // product operations on this device.
  EFI_STATUS InitializeLibrary();
  // Puts every volume's changes back into its host directory.
  void WriteBack();
  hostfw::Firmware &Firmware() { return Fw_; }
  EFI_HANDLE ImagePartition() const { return ImageVolume_; }
  EFI_HANDLE OsPartition() const { return OsVolume_; }
  // The drive both partitions lie on, for adding volumes beside them.
  int Drive() const { return Drive_; }
  // The installer's image, loaded from the image partition.
  EFI_HANDLE Image() const { return Image_; }

 private:
  hostfw::Firmware Fw_;
  EFI_HANDLE ImageVolume_ = nullptr;
  EFI_HANDLE OsVolume_ = nullptr;
  int Drive_ = 0;
  EFI_HANDLE Image_ = nullptr;
  std::vector<std::pair<EFI_HANDLE, std::filesystem::path>> Mounted_;
};

std::u16string ToUtf16(const std::string &Ascii);
// The label as a FAT volume keeps it: trailing blanks dropped. A UsageError
// naming What when it is longer than the label field.
std::string FatVolumeLabel(const std::string &Label, const std::string &What);
// "0x8000000E (Not Found)"; with 64-bit UINTN "0x800000000000000E (Not Found)"
std::string DescribeStatus(EFI_STATUS Status);

}  // namespace zelmark
