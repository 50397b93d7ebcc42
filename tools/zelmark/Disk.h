// Disk images and QEMU boots of the real application, for the commands and
// the demo.
#pragma once

#include <filesystem>
#include <string>

#include "hostfw/Profile.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Arch.h"

namespace zelmark {

const std::string kOsLabel = OS_PARTITION_LABEL_A.Text;

// ZelmarkInstaller.efi of the default architecture's build beside the tool's own build.
std::filesystem::path DefaultEfiApplication();
// Out is written whole or not at all; the application is the boot file of Arch.
void BuildDisk(const std::filesystem::path &ImagePart, const std::filesystem::path &OsPart,
               const std::filesystem::path &Efi, const std::filesystem::path &Out,
               const Architecture &Arch = DefaultArchitecture());
// The image partition alone as a FAT volume of the device's size, ready to be
// written onto it: ImagePart's files and, unless Efi is empty, the
// application as Arch's boot file. Out is written whole or not at all.
void BuildImageVolume(const std::filesystem::path &ImagePart, const std::filesystem::path &Efi,
                      const std::filesystem::path &Out, const Architecture &Arch = DefaultArchitecture());
// Each target must not exist or be empty; neither is filled unless both are.
void ExtractDisk(const std::filesystem::path &Disk, const std::filesystem::path &ImagePart,
                 const std::filesystem::path &OsPart);

struct QemuResult {
  std::string Transcript;  // the application's console lines
  std::string StatusText;  // the firmware's text for the exit status, e.g. "Success"; "" when unknown
  std::string Failure;     // why the boot gave no status (timeout, no start, ...), or ""
  bool Succeeded = false;
};
// On Arch's machine with edk2 or U-Boot (FirmwareOf checks the pair), through
// tools/qemu/run-qemu.sh.
QemuResult BootDisk(const std::filesystem::path &Disk, unsigned TimeoutSeconds, const Architecture &Arch,
                    hostfw::Profile Firmware);

}  // namespace zelmark
