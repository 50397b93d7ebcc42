// The per-pak install mode, kept in "installflags" in the pak's flags directory
// as a little-endian UINT32.
#pragma once

#include "firmware/Efi.h"
#include "storage/ProductConstants.h"

enum : UINT32 {
  INSTALL_MODE_AUTO = 0,
  INSTALL_MODE_DISABLE = 1,
  INSTALL_MODE_FORCE = 2,
  // Values from here on are refused on writing; read back, they act as AUTO.
  INSTALL_MODE_LIMIT = 3,
};

// Writes *Mode only on success. A file shorter than the 4 mode bytes is a read
// failure (EFI_VOLUME_CORRUPTED, "Unable to read flags file").
EFI_STATUS GetInstallMode(EFI_FILE_HANDLE FlagsDir, UINT32 *Mode);
// Replaces the first 4 bytes of the file, creating it when missing; any bytes
// after them are left as they were.
EFI_STATUS SetInstallMode(EFI_FILE_HANDLE FlagsDir, UINT32 Mode);
