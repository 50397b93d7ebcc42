// Whether each pak must be installed, judged against its version file on the
// OS partition and its install mode.
#pragma once

#include "firmware/Efi.h"
#include "repository/Pak.h"

#pragma pack(push, 1)
struct IMG_VER_RECORD {
  UINT8 Datecode[8];
  CHAR8 Revision[256];
};
#pragma pack(pop)
static_assert(offsetof(IMG_VER_RECORD, Revision) == 8 && sizeof(IMG_VER_RECORD) == 264);

// EFI_SUCCESS: install the pak; EFI_NOT_STARTED: not in this run.
EFI_STATUS CheckInstallNeeded(EFI_HANDLE OsPartition, PAK_ENTRY *Pak);
// EFI_NOT_FOUND when no pak needs installing; outputs are written only on success.
EFI_STATUS GetPaksToInstall(EFI_HANDLE ImagePartition, EFI_HANDLE OsPartition, UINTN *Count, PAK_ENTRY ***Paks);
