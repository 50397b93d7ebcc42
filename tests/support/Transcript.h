// The lines a run starts and ends with, as the tests expect them on the console.
#pragma once

#include <cstdio>
#include <string>

#include "firmware/Efi.h"

namespace testsupport {

// Written out here, not taken from the product's constants, so that a change
// of the printed text shows up as a failing test.
inline constexpr char kBanner[] = "Zelmark Installer, with updates to copy to OS partition\r\n";
inline constexpr char kSearching[] = "Searching for OS partition: CEKERNEL\r\n";
inline constexpr char kComplete[] = "Zelmark install complete (or not needed)\r\n";

// A status's digits as the installer's "%x" prints them. The error bit is
// UINTN's top bit, so they follow the width: 80000007 with 32 bits (ARM32,
// IA32, the default host build), 8000000000000007 with 64 (AArch64, x64,
// host64).
inline std::string StatusHex(EFI_STATUS Status) {
  char Digits[20];
  std::snprintf(Digits, sizeof(Digits), "%llX", static_cast<unsigned long long>(Status));
  return Digits;
}
// The status as zelmark prints it, in all of UINTN's digits: "0x8000000E (Not
// Found)", "0x00000000 (Success)"; with 64 bits "0x800000000000000E (Not
// Found)", "0x0000000000000000 (Success)".
inline std::string ToolStatus(EFI_STATUS Status, const char *Text) {
  char Digits[24];
  std::snprintf(Digits, sizeof(Digits), "%0*llX", int(2 * sizeof(UINTN)), static_cast<unsigned long long>(Status));
  return std::string("0x") + Digits + " (" + Text + ")";
}
// The run's last line after a failure: "Zelmark Error: Device Error (80000007)".
inline std::string ErrorLine(const char *Text, EFI_STATUS Status) {
  return std::string("Zelmark Error: ") + Text + " (" + StatusHex(Status) + ")\r\n";
}

}  // namespace testsupport
