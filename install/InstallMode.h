// The per-pak install mode, kept in "installflags" in the pak's flags directory.
#pragma once

#include "firmware/Efi.h"

enum : UINT32 {
  INSTALL_MODE_AUTO = 0,
  INSTALL_MODE_DISABLE = 1,
  INSTALL_MODE_FORCE = 2,
};

EFI_STATUS GetInstallMode(EFI_FILE_HANDLE FlagsDir, UINT32 *Mode);
EFI_STATUS SetInstallMode(EFI_FILE_HANDLE FlagsDir, UINT32 Mode);
