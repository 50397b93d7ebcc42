// The current package list: "Repository\current" selects the list, whose
// lines each name one pak directory.
#pragma once

#include "firmware/Efi.h"

// Lines are CHAR8 strings in file order, each its own pool block; the caller
// frees each of the LineCount strings and then the array.
EFI_STATUS ReadPackageList(EFI_HANDLE Volume, UINTN *LineCount, CHAR8 ***Lines);
