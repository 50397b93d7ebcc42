// The device architectures zelmark builds disks for and boots: their names
// (as the presets, tools/disk and tools/qemu call them), UINTN's width there
// and the firmware each boots on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "firmware/Efi.h"
#include "hostfw/Profile.h"

namespace zelmark {

struct Architecture {
  std::string Name;       // arm32, aarch64, x64, ia32
  unsigned UintnBits;     // 32 or 64
  std::string Edk2Build;  // the edk2 firmware QEMU runs: AAVMF32, AAVMF, OVMF, OVMF32
  std::string UbootBuild; // U-Boot's board where QEMU runs it (qemu_arm, qemu_arm64), else ""
};

const std::vector<Architecture> &Architectures();
// The --arch value's architecture; a UsageError names the known ones.
const Architecture &ArchitectureNamed(const std::string &Name);
// The first of zelmark's own width unless the command line says otherwise:
// arm32 for the 32-bit build, aarch64 for host64.
const Architecture &DefaultArchitecture();
// The declaration of --arch, alike in every command that has it; Extra ends its help.
struct ArgSpec;
ArgSpec ArchOption(const std::string &Extra = "");
// The --firmware value when the architecture has a machine of that family;
// else a UsageError naming the ones it has.
hostfw::Profile FirmwareOf(const Architecture &Arch, const std::string &Name);
// "edk2 (AAVMF32)", "U-Boot (qemu_arm64)"
std::string FirmwareTitle(const Architecture &Arch, hostfw::Profile Firmware);
// ZelmarkInstaller.efi of that architecture's build (build/uefi-NAME) beside
// the tool's own build.
std::filesystem::path DefaultEfiApplicationFor(const Architecture &Arch);
// A status as the device of that width holds it: "0x8000000E (Not Found)" on
// 32 bits, "0x800000000000000E (Not Found)" on 64; its text when known.
std::string DescribeStatusOf(const Architecture &Arch, EFI_STATUS Status);
// "Not Found" -> the status of that text on the device; unknown texts come back unchanged.
std::string DescribeStatusTextOf(const Architecture &Arch, const std::string &Text);

}  // namespace zelmark
