// Installing the selected paks onto the OS partition.
#pragma once

#include "firmware/Efi.h"
#include "install/InstallDecision.h"
#include "repository/Pak.h"

// Per pak: old version file deleted, image files copied, new version file
// written, a FORCE mode reset to AUTO. Stops at the first failure; a pak that
// fails has no version file and is installed again on the next run. Neither
// keeps nor releases the list; NULL slots are passed over.
EFI_STATUS InstallPaks(EFI_HANDLE OsPartition, UINTN Count, PAK_ENTRY **Paks);
