// Disk images and QEMU boots of the real application, for the commands and
// the demo.
#pragma once

#include <filesystem>
#include <string>

#include "hostfw/Profile.h"
#include "storage/ProductConstants.h"

namespace zelmark {

const std::string kOsLabel = OS_PARTITION_LABEL_A.Text;

// ZelmarkInstaller.efi of the uefi-arm32 build beside the tool's own build.
std::filesystem::path DefaultEfiApplication();
// Out is written whole or not at all.
void BuildDisk(const std::filesystem::path &ImagePart, const std::filesystem::path &OsPart,
               const std::filesystem::path &Efi, const std::filesystem::path &Out);
// The image partition alone as a FAT volume of the device's size, ready to be
// written onto it: ImagePart's files and, unless Efi is empty, the
// application at EFI/BOOT/BOOTARM.EFI. Out is written whole or not at all.
void BuildImageVolume(const std::filesystem::path &ImagePart, const std::filesystem::path &Efi,
                      const std::filesystem::path &Out);
// Each target must not exist or be empty; neither is filled unless both are.
void ExtractDisk(const std::filesystem::path &Disk, const std::filesystem::path &ImagePart,
                 const std::filesystem::path &OsPart);

struct QemuResult {
  std::string Transcript;  // the application's console lines
  std::string StatusText;  // the firmware's text for the exit status, e.g. "Success"; "" when unknown
  std::string Failure;     // why the boot gave no status (timeout, no start, ...), or ""
  bool Succeeded = false;
};
// On edk2 (AAVMF32) or U-Boot (qemu_arm), through tools/qemu/run-qemu.sh.
QemuResult BootDisk(const std::filesystem::path &Disk, unsigned TimeoutSeconds, hostfw::Profile Firmware);
// "edk2 (AAVMF32)", "U-Boot (qemu_arm)"
std::string FirmwareTitle(hostfw::Profile Firmware);

// "Not Found" -> "0x8000000E (Not Found)"; unknown texts come back unchanged.
std::string DescribeStatusText(const std::string &Text);

}  // namespace zelmark
