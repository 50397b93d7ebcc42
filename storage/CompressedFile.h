// Reading ".lz" LZMA containers into memory, decompressed.
#pragma once

#include "firmware/Efi.h"
#include "firmware/Owners.h"

// Reads the open file whole and decodes it. On success with a non-empty output
// the caller owns *Buffer (FreePool); a container that declares 0 bytes is
// EFI_SUCCESS with nothing handed back. Out-values are written only then.
EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size);
// Decodes a container in memory into a new pool buffer of the declared size,
// which the caller owns on success. Out-values are written only on success.
EFI_STATUS DecompressBuffer(VOID *Source, UINT32 SourceSize, VOID **Destination, UINT32 *DestinationSize);
// The output size a container declares, from its 13-byte header at the open
// file's current position, as the decompression takes it; nothing else is
// read. A file shorter than the header is EFI_INVALID_PARAMETER. *Size is
// written only on success.
EFI_STATUS ReadDeclaredSize(EFI_FILE_HANDLE File, UINT32 *Size);

// The same read into an owner, which holds the output only on success.
template <typename T>
EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_HANDLE File, PoolOwner<T> &Buffer, UINT64 *Size) {
  return Receive(Buffer, [&](VOID **Slot) { return ReadAndDecompressFileToBuffer(File, Slot, Size); });
}
