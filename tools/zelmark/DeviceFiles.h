// Files of the simulated device, opened as the installer opens them: through
// the product's storage layer and the firmware, so names resolve as on the
// device (trimming, case, aliases, length limits). The driver library must be
// initialised on the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/Efi.h"

namespace zelmark {

struct DeviceFile {
  EFI_STATUS Status = EFI_SUCCESS;  // of the open, or of the read
  bool Opened = false;
  bool IsDir = false;
  std::vector<uint8_t> Data;  // the whole file, when it was read
};
// Path from the volume root, '\\'-separated, opened for reading with
// attributes 0 (as the installer opens its files) and read whole.
DeviceFile ReadDeviceFile(EFI_HANDLE Volume, const std::u16string &Path);

struct DeviceEntry {
  std::u16string Name;  // as the directory lists it
  bool IsDir = false;
  uint64_t Size = 0;
};
// The directory's entries in the order the firmware lists them.
EFI_STATUS ListDeviceDir(EFI_HANDLE Volume, const std::u16string &Path, std::vector<DeviceEntry> &Out);

// UTF-8 of the device's UCS-2 names, and back.
std::string Utf8(const std::u16string &Text);
std::u16string Ucs2(const std::string &Text);

}  // namespace zelmark
