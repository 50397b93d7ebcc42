#include "storage/CompressedFile.h"

#include "storage/FileAccess.h"
#include "storage/LzmaDecompressLib.h"
#include "storage/ProductConstants.h"

EFI_STATUS DecompressBuffer(VOID *Source, UINT32 SourceSize, VOID **Destination, UINT32 *DestinationSize) {
  UINT32 OutputSize = 0;
  UINT32 ScratchSize = 0;
  EFI_STATUS Status = LzmaGetInfo(Source, SourceSize, &OutputSize, &ScratchSize);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Failed to get decompress buffer info: %r\n", Status);
    return Status;
  }
  DebugPrint(DEBUG_INFO, "Decompression info: DestSize: %d ScratchSize: %d\n", (UINTN)OutputSize, (UINTN)ScratchSize);

  PoolOwner<UINT8> Scratch = Allocate<UINT8>(ScratchSize);
  if (!Scratch) return EFI_OUT_OF_RESOURCES;
  // A size field of all ones (size not stored) ends here, before the pool
  // is asked: not every firmware refuses a 4 GiB block.
  if (OutputSize > MAX_DATA_BUFFER_BYTES) return EFI_OUT_OF_RESOURCES;
  PoolOwner<UINT8> Output = Allocate<UINT8>(OutputSize);
  if (!Output) return EFI_OUT_OF_RESOURCES;

  Status = LzmaDecompress(Source, SourceSize, Output.Get(), Scratch.Get());
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Decompress Failed with error - %r\n", Status);
    return Status;
  }
  // Handed out only on success, so a caller never holds a released buffer.
  *Destination = Output.Release();
  *DestinationSize = OutputSize;
  return Status;
}

EFI_STATUS ReadDeclaredSize(EFI_FILE_HANDLE File, UINT32 *Size) {
  UINT8 Header[LZMA_HEADER_SIZE];
  UINTN Count = sizeof(Header);
  EFI_STATUS Status = File->Read(File, &Count, Header);
  if (EFI_ERROR(Status)) return Status;
  UINT32 Output = 0, Scratch = 0;
  Status = LzmaGetInfo(Header, (UINT32)Count, &Output, &Scratch);
  if (EFI_ERROR(Status)) return Status;
  *Size = Output;
  return EFI_SUCCESS;
}

EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size) {
  WHOLE_FILE Compressed;
  EFI_STATUS Status = ReadWholeFile(File, Compressed);
  if (EFI_ERROR(Status)) return Status;

  // What Read delivered is decoded: a short read leaves a stream that the
  // decoder refuses as ended early.
  PoolOwner<VOID> Output;
  UINT32 OutputSize = 0;
  Status = Receive(Output, [&](VOID **Slot) { return DecompressBuffer(Compressed.Data.Get(), Compressed.Count, Slot, &OutputSize); });
  if (!EFI_ERROR(Status) && OutputSize != 0 && Output) {
    DebugPrint(DEBUG_INFO, "Decompression completed\n");
    *Buffer = Output.Release();
    if (Size != nullptr) *Size = OutputSize;
  } else {
    // Also a container that declares 0 bytes: a success with nothing to hand
    // back, whose empty buffer is released here.
    DebugPrint(DEBUG_ERROR, "FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: %r\n", Status);
  }
  return Status;
}
