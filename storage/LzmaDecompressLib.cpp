#include "storage/LzmaDecompressLib.h"

// The SDK's own header, by its full path (cmake/LzmaDecoder.cmake): the
// directory it lives in also holds xz's unrelated headers.
#include ZELMARK_LZMA_DEC_H

static_assert(LZMA_UNCOMPRESSED_SIZE_OFFSET == LZMA_PROPS_SIZE);
static_assert(LZMA_HEADER_SIZE == LZMA_PROPS_SIZE + 8);
// The probability table of the common lc 3, lp 0 fits; lc + lp of 6 must not.
static_assert((1846 + (768u << 3)) * sizeof(CLzmaProb) == 15980);
static_assert((1846 + (768u << 5)) * sizeof(CLzmaProb) <= LZMA_SCRATCH_SIZE);
static_assert((1846 + (768u << 6)) * sizeof(CLzmaProb) > LZMA_SCRATCH_SIZE);

namespace {

// What the decoder is handed as its allocator: the SDK's function pair first,
// so the decoder's ISzAlloc pointer is also a pointer to the whole record.
struct SCRATCH_ALLOCATOR {
  ISzAlloc Functions;
  SCRATCH_AREA Area;
};
static_assert(offsetof(SCRATCH_ALLOCATOR, Functions) == 0);

VOID *DecoderAlloc(VOID *Allocator, size_t Size) { return ScratchAlloc(&((SCRATCH_ALLOCATOR *)Allocator)->Area, Size); }
VOID DecoderFree(VOID *Allocator, VOID *Address) { ScratchFree(&((SCRATCH_ALLOCATOR *)Allocator)->Area, Address); }

UINT32 ReadUint32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

// Only the low half of the 64-bit field is the output size; the upper half is
// ignored, so a stream must end exactly at the low half's count.
UINT32 DeclaredOutputSize(const UINT8 *Container) { return ReadUint32(Container + LZMA_UNCOMPRESSED_SIZE_OFFSET); }

}  // namespace

VOID *ScratchAlloc(SCRATCH_AREA *Area, size_t Size) {
  if (Size > Area->Left) return nullptr;
  VOID *Address = Area->Next;
  Area->Next += Size;
  Area->Left -= (UINTN)Size;
  return Address;
}

VOID ScratchFree(SCRATCH_AREA *Area, VOID *Address) {}

EFI_STATUS LzmaGetInfo(const VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize, UINT32 *ScratchSize) {
  if (SourceSize < LZMA_HEADER_SIZE) return EFI_INVALID_PARAMETER;
  *DestinationSize = DeclaredOutputSize((const UINT8 *)Source);
  *ScratchSize = LZMA_SCRATCH_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS LzmaDecompress(const VOID *Source, UINT32 SourceSize, VOID *Destination, VOID *Scratch) {
  // Without a whole header the stream length below would wrap around.
  if (SourceSize < LZMA_HEADER_SIZE) return EFI_INVALID_PARAMETER;

  SCRATCH_ALLOCATOR Allocator;
  Allocator.Functions.Alloc = DecoderAlloc;
  Allocator.Functions.Free = DecoderFree;
  Allocator.Area.Next = (UINT8 *)Scratch;
  Allocator.Area.Left = LZMA_SCRATCH_SIZE;

  const UINT8 *Container = (const UINT8 *)Source;
  const UINT32 OutputSize = DeclaredOutputSize(Container);
  SizeT OutputLength = OutputSize;
  SizeT InputLength = SourceSize - LZMA_HEADER_SIZE;
  ELzmaStatus DecoderStatus = LZMA_STATUS_NOT_SPECIFIED;
  SRes Result = LzmaDecode((Byte *)Destination, &OutputLength, Container + LZMA_HEADER_SIZE, &InputLength, Container,
                           LZMA_PROPS_SIZE, LZMA_FINISH_END, &DecoderStatus, &Allocator.Functions);
  if (Result != SZ_OK) return EFI_INVALID_PARAMETER;
  // An end marker before the declared size would leave the rest of the output
  // as the pool delivered it, to be installed as part of the image.
  if (OutputLength != OutputSize) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}
