/*
 * Holds one fixed table of device architectures and derives from it the --arch option, the
 * firmware choice, the default application path and the printed form of a status. Lookups return
 * references into that table, which lives until the program ends, so callers may keep them. The
 * other functions work on the entry passed to them and keep no state.
 */
#include "tools/zelmark/Arch.h"

#include <cstdio>

#include "firmware/EfiDriverLib.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/Spawn.h"

namespace zelmark {

const std::vector<Architecture> &Architectures() {
  // The order counts: DefaultArchitecture takes the first entry of matching width, and the help
  // lists them in this order.
  static const std::vector<Architecture> All = {
      {"arm32", 32, "AAVMF32", "qemu_arm"},
      {"aarch64", 64, "AAVMF", "qemu_arm64"},
      {"x64", 64, "OVMF", ""},
      {"ia32", 32, "OVMF32", ""},
  };
  return All;
}

const Architecture &ArchitectureNamed(const std::string &Name) {
  std::string Known;
  for (const Architecture &A : Architectures()) {
    if (A.Name == Name) return A;
    Known += (Known.empty() ? "" : ", ") + A.Name;
  }
  throw UsageError("--arch: unknown architecture '" + Name + "' (" + Known + ")");
}

ArgSpec ArchOption(const std::string &Extra) {
  const std::vector<Architecture> &All = Architectures();
  std::string Names, Listed;
  for (size_t I = 0; I < All.size(); I++) {
    Names += (I ? " " : "") + All[I].Name;
    // The separator depends on the position, giving "arm32, aarch64, x64 or ia32".
    Listed += (I == 0 ? "" : I + 1 == All.size() ? " or " : ", ") + All[I].Name;
  }
  return Option("--arch", "ARCH", Listed + " (default: " + DefaultArchitecture().Name + ", the first of this zelmark's UINTN width)" + Extra,
                false, Names);
}

const Architecture &DefaultArchitecture() {
  for (const Architecture &A : Architectures()) {
    if (A.UintnBits == 8 * sizeof(UINTN)) return A;
  }
  return Architectures().front();
}

hostfw::Profile FirmwareOf(const Architecture &Arch, const std::string &Name) {
  hostfw::Profile Firmware = ParseFirmware(Name);
  if (Firmware == hostfw::Profile::Uboot && Arch.UbootBuild.empty()) {
    throw UsageError("--firmware uboot: QEMU runs no U-Boot for " + Arch.Name + " (edk2 only)");
  }
  return Firmware;
}

std::string FirmwareTitle(const Architecture &Arch, hostfw::Profile Firmware) {
  return Firmware == hostfw::Profile::Uboot ? "U-Boot (" + Arch.UbootBuild + ")" : "edk2 (" + Arch.Edk2Build + ")";
}

std::filesystem::path DefaultEfiApplicationFor(const Architecture &Arch) {
  // The ".." is resolved in the text alone, so the file need not exist.
  return (ToolDir() / ".." / ("uefi-" + Arch.Name) / "ZelmarkInstaller.efi").lexically_normal();
}

std::string DescribeStatusOf(const Architecture &Arch, EFI_STATUS Status) {
  // The same code with the error bit of the device's width.
  unsigned long long Code = Status & ~EFI_ERROR_BIT;
  // The bit goes to the device's top position, 31 or 63; 1ull keeps the larger shift valid.
  unsigned long long Value = EFI_ERROR(Status) ? (1ull << (Arch.UintnBits - 1)) | Code : Code;
  char Hex[24];
  // One digit per four bits: 8 or 16 digits.
  std::snprintf(Hex, sizeof(Hex), "0x%0*llX", int(Arch.UintnBits / 4), Value);
  const char *Text = StatusText(Status);
  return Text != nullptr ? std::string(Hex) + " (" + Text + ")" : std::string(Hex);
}

std::string DescribeStatusTextOf(const Architecture &Arch, const std::string &Text) {
  EFI_STATUS Status = EFI_SUCCESS;
  return StatusFromText(Text.c_str(), &Status) ? DescribeStatusOf(Arch, Status) : Text;
}

}  // namespace zelmark
