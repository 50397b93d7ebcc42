// The ".lz" container: the 13-byte .lzma header and a raw LZMA1 stream,
// decoded by the LZMA SDK's one-call decoder. The output buffer is the
// decoder's whole dictionary and one fixed scratch area its only other memory.
#pragma once

#include "firmware/Efi.h"

// The SDK's own header, by its full path (cmake/ExtraSources.cmake): the
// directory it lives in also holds xz's unrelated headers.
#include ZELMARK_LZMA_DEC_H

constexpr UINT32 LZMA_HEADER_SIZE = 13;
constexpr UINT32 LZMA_UNCOMPRESSED_SIZE_OFFSET = 5;
constexpr UINT32 LZMA_SCRATCH_SIZE = 0x10000;

static_assert(LZMA_UNCOMPRESSED_SIZE_OFFSET == LZMA_PROPS_SIZE);
static_assert(LZMA_HEADER_SIZE == LZMA_PROPS_SIZE + 8);

// What the decoder is handed as its allocator: the SDK's function pair first,
// so the decoder's ISzAlloc pointer is also a pointer to the whole record.
struct SCRATCH_ALLOCATOR {
  ISzAlloc Functions;
  UINT8 *Next;
  UINTN Left;
};

// Sizes from the header: the output size is the low 32 bits of the
// uncompressed-size field, the scratch size always LZMA_SCRATCH_SIZE.
EFI_STATUS LzmaGetInfo(const VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize, UINT32 *ScratchSize);
// Decodes the whole container into Destination (output-size bytes) using the
// LZMA_SCRATCH_SIZE bytes at Scratch. Any decoder error, and a stream that
// ends before filling the output, is EFI_INVALID_PARAMETER.
EFI_STATUS LzmaDecompress(const VOID *Source, UINT32 SourceSize, VOID *Destination, VOID *Scratch);

// The decoder's Alloc and Free over a SCRATCH_ALLOCATOR: a bump allocator
// without alignment; nothing is given back before the area is released whole.
VOID *ScratchAlloc(VOID *Allocator, size_t Size);
VOID ScratchFree(VOID *Allocator, VOID *Address);
