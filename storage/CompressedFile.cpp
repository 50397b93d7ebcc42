#include "storage/CompressedFile.h"

#include "firmware/Owners.h"
#include "storage/FileAccess.h"
#include "storage/LzmaDecompressLib.h"

EFI_STATUS DecompressBuffer(VOID *Source, UINT32 SourceSize, VOID **Destination, UINT32 *DestinationSize) {
  UINT32 OutputSize = 0;
  UINT32 ScratchSize = 0;
  EFI_STATUS Status = LzmaGetInfo(Source, SourceSize, &OutputSize, &ScratchSize);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Failed to get decompress buffer info: %r\n", Status);
    return Status;
  }
  DebugPrint(DEBUG_INFO, "Decompression info: DestSize: %d ScratchSize: %d\n", (UINTN)OutputSize, (UINTN)ScratchSize);

  PoolOwner<UINT8> Scratch((UINT8 *)AllocatePool(ScratchSize));
  if (!Scratch) return EFI_OUT_OF_RESOURCES;
  // A size field of all ones (size not stored) ends here, before the pool
  // is asked: not every firmware refuses a 4 GiB block.
  if (OutputSize > MAX_DATA_BUFFER_BYTES) return EFI_OUT_OF_RESOURCES;
  PoolOwner<UINT8> Output((UINT8 *)AllocatePool(OutputSize));
  if (!Output) return EFI_OUT_OF_RESOURCES;

  Status = LzmaDecompress(Source, SourceSize, Output.get(), Scratch.get());
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Decompress Failed with error - %r\n", Status);
    return Status;
  }
  // Handed out only on success, so a caller never holds a released buffer.
  *Destination = Output.release();
  *DestinationSize = OutputSize;
  return Status;
}

EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size) {
  UINT64 FileSize = 0;
  EFI_STATUS Status = GetFileSize(File, &FileSize);
  if (EFI_ERROR(Status)) return Status;
  // The size plus the spare byte must fit the bound.
  if (FileSize >= MAX_DATA_BUFFER_BYTES) return EFI_OUT_OF_RESOURCES;

  PoolOwner<UINT8> Compressed((UINT8 *)AllocatePool((UINTN)FileSize + 1));
  if (!Compressed) return EFI_OUT_OF_RESOURCES;
  UINTN Count = (UINTN)FileSize;
  Status = File->Read(File, &Count, Compressed.get());
  if (EFI_ERROR(Status)) return Status;

  // What Read delivered is decoded: a short read leaves a stream that the
  // decoder refuses as ended early.
  PoolOwner<VOID> Output;
  UINT32 OutputSize = 0;
  Status = DecompressBuffer(Compressed.get(), Count, Output.Out(), &OutputSize);
  if (!EFI_ERROR(Status) && OutputSize != 0 && Output) {
    DebugPrint(DEBUG_INFO, "Decompression completed\n");
    *Buffer = Output.release();
    if (Size != nullptr) *Size = OutputSize;
  } else {
    // Also a container that declares 0 bytes: a success with nothing to hand
    // back, whose empty buffer is released here.
    DebugPrint(DEBUG_ERROR, "FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: %r\n", Status);
  }
  return Status;
}
