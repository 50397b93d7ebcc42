// The current package list: "Repository\current" selects the list, whose
// lines each name one pak directory.
#pragma once

#include "firmware/Efi.h"

// Lines are CHAR8 strings in file order, each its own pool block, released
// with FreePackageList (an empty list still has a one-slot array). A
// "current" of fewer than 8 bytes is EFI_VOLUME_CORRUPTED.
EFI_STATUS ReadPackageList(EFI_HANDLE Volume, UINTN *LineCount, CHAR8 ***Lines);
// Frees the LineCount strings and then the array; a NULL array is nothing to
// free.
VOID FreePackageList(UINTN LineCount, CHAR8 **Lines);
// A line's verdict before anything is opened: EFI_INVALID_PARAMETER for a
// line with a component that could climb out of the repository (two dots or
// more with only blanks besides, which the firmware may take for ".."), else
// EFI_SUCCESS. OpenPak refuses a line on it.
EFI_STATUS CheckPackageLine(const CHAR8 *Line);
