// The current package list: "Repository\current" selects the list, whose
// lines each name one pak directory.
#pragma once

#include "firmware/Efi.h"

// The repository's directory on the image partition.
inline constexpr CHAR16 REPOSITORY_DIR[] = u"Repository";

// Lines are CHAR8 strings in file order, each its own pool block; the caller
// frees each of the LineCount strings and then the array (an empty list still
// has a one-slot array). A "current" of fewer than 8 bytes is
// EFI_VOLUME_CORRUPTED.
EFI_STATUS ReadPackageList(EFI_HANDLE Volume, UINTN *LineCount, CHAR8 ***Lines);
