// The conformance program on the simulated firmware, set up like the QEMU
// disk: one drive with the image volume (BOOTESP) and the CEKERNEL volume,
// both filled from tests/conformance/tree.
//
//   conformance_host [--firmware edk2|uboot] TREE-DIR
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hostfw/HostFirmware.h"

extern "C" EFI_STATUS EFIAPI ConformanceEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

int main(int argc, char **argv) {
  hostfw::Profile Family = hostfw::Profile::Edk2;
  if (argc == 4 && std::strcmp(argv[1], "--firmware") == 0 && std::strcmp(argv[2], "uboot") == 0) {
    Family = hostfw::Profile::Uboot;
  } else if (!(argc == 2 || (argc == 4 && std::strcmp(argv[1], "--firmware") == 0 && std::strcmp(argv[2], "edk2") == 0))) {
    std::fprintf(stderr, "usage: %s [--firmware edk2|uboot] TREE-DIR (tests/conformance/tree)\n", argv[0]);
    return 2;
  }
  const std::filesystem::path Tree = argv[argc - 1];
  hostfw::Firmware Fw(Family);
  int Drive = Fw.AddDrive();
  EFI_HANDLE ImageVolume = Fw.AddVolume(Drive, u"BOOTESP");
  EFI_HANDLE OsVolume = Fw.AddVolume(Drive, u"CEKERNEL");
  Fw.LoadFromHostDir(ImageVolume, Tree / "image");
  Fw.LoadFromHostDir(OsVolume, Tree / "cekernel");
  // The firmware booted the app from here; no case reads it.
  Fw.View(ImageVolume).WriteFile("EFI/BOOT/BOOTARM.EFI", std::string("MZ"));
  EFI_HANDLE Image = Fw.CreateImage(ImageVolume);

  EFI_STATUS Status = ConformanceEntryPoint(Image, Fw.SystemTable());

  std::fputs(Fw.ConsoleUtf8().c_str(), stdout);
  // What the debug channel received, for a reader; the comparison ignores it.
  for (const hostfw::DebugMessage &M : Fw.DebugMessages()) {
    std::printf("DEBUG 0x%08X: %s%s", (unsigned)M.Level, M.Text.c_str(),
                !M.Text.empty() && M.Text.back() == '\n' ? "" : "\n");
  }
  std::printf("EXIT STATUS: 0x%08X\n", (unsigned)Status);
  return Status == EFI_SUCCESS ? 0 : 1;
}
