// Reading ".lz" LZMA containers into memory, decompressed.
#pragma once

#include "firmware/Efi.h"

EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size);
EFI_STATUS DecompressBuffer(VOID *Source, UINT32 SourceSize, VOID **Destination, UINT32 *DestinationSize);
