// Installing the selected paks onto the OS partition.
#pragma once

#include "firmware/Efi.h"
#include "repository/Pak.h"

// The product directory on the OS partition.
#define ZELMARK_PRODUCT_DIR u"zelmark"

EFI_STATUS InstallPaks(EFI_HANDLE OsPartition, UINTN Count, PAK_ENTRY **Paks);
