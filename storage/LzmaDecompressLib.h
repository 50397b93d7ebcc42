// The ".lz" container: the 13-byte .lzma header and a raw LZMA1 stream,
// decoded by the LZMA SDK's one-call decoder. The output buffer is the
// decoder's whole dictionary and one fixed scratch area its only other memory.
#pragma once

#include "firmware/Efi.h"
#include "storage/ProductConstants.h"

constexpr UINT32 LZMA_UNCOMPRESSED_SIZE_OFFSET = 5;
constexpr UINT32 LZMA_SCRATCH_SIZE = 0x10000;

// Sizes from the header: the output size is the low 32 bits of the
// uncompressed-size field, the scratch size always LZMA_SCRATCH_SIZE.
EFI_STATUS LzmaGetInfo(const VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize, UINT32 *ScratchSize);
// Decodes the whole container into Destination (output-size bytes) using the
// LZMA_SCRATCH_SIZE bytes at Scratch. Any decoder error, and a stream that
// ends before filling the output, is EFI_INVALID_PARAMETER.
EFI_STATUS LzmaDecompress(const VOID *Source, UINT32 SourceSize, VOID *Destination, VOID *Scratch);

// How the decoder's memory requests are served from the scratch area: a bump
// allocator without alignment; nothing is given back before the area is
// released whole.
struct SCRATCH_AREA {
  UINT8 *Next;
  UINTN Left;
};
VOID *ScratchAlloc(SCRATCH_AREA *Area, size_t Size);
VOID ScratchFree(SCRATCH_AREA *Area, VOID *Address);
