// Which file of the product directory a name reaches. The FAT driver also
// opens a file by its 8.3 short name, so "longna~1.bin" may open another
// pak's "longname_x.bin"; a destination is removed or written only when the
// directory holds an entry of that very name.
#pragma once

#include "firmware/Efi.h"
#include "firmware/Owners.h"

// TRUE when the driver takes Wanted for the entry named OnDisk: letters
// compared without case (ASCII and Latin-1, as the driver folds them), and
// Wanted without the leading blanks and trailing dots and blanks the driver
// drops from a name.
BOOLEAN SameFatName(const CHAR16 *Wanted, const CHAR16 *OnDisk);

// Looks through Dir's entries from the first for one named Name (as
// SameFatName takes it). *Found tells whether there is one; *Size is its
// FileSize, 0 for none and for a directory. Dir's position is left at the end.
EFI_STATUS FindNamedEntry(EFI_FILE_HANDLE Dir, const CHAR16 *Name, BOOLEAN *Found, UINT64 *Size);

// For a handle that opening Wanted in Dir gave: EFI_SUCCESS when Dir holds an
// entry named Wanted, so the handle is that file. EFI_ACCESS_DENIED when none
// is, so the open reached another file by its short name; Reached then holds
// that file's EFI_FILE_INFO (edk2 names the file's long name there, U-Boot
// the name as opened). Other failures are those of the calls.
EFI_STATUS CheckReachedName(EFI_FILE_HANDLE Dir, EFI_FILE_HANDLE Handle, const CHAR16 *Wanted, PoolOwner<EFI_FILE_INFO> &Reached);

// "<PakName>.ver", the name of a pak's version file in the product directory,
// in a pool buffer; empty when the pool is exhausted.
PoolOwner<CHAR16> VersionFileName(const CHAR8 *PakName);
