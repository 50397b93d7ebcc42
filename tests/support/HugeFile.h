// A file object that reports a size the simulator's 20 MiB volumes cannot
// hold: enough for the size checks made before anything is read.
#pragma once

#include <cstring>

#include "firmware/Efi.h"

struct HugeFile {
  EFI_FILE_PROTOCOL Protocol;
  UINT64 Size;

  explicit HugeFile(UINT64 FileSize) : Protocol{}, Size(FileSize) { Protocol.GetInfo = GetInfo; }

  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *BufferSize, VOID *Buffer) {
    if (*BufferSize < SIZE_OF_EFI_FILE_INFO + 2) {
      *BufferSize = SIZE_OF_EFI_FILE_INFO + 2;
      return EFI_BUFFER_TOO_SMALL;
    }
    // The record is 80 bytes and the name; sizeof(EFI_FILE_INFO) is more.
    std::memset(Buffer, 0, SIZE_OF_EFI_FILE_INFO + 2);
    EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
    Info->Size = SIZE_OF_EFI_FILE_INFO + 2;
    Info->FileSize = reinterpret_cast<HugeFile *>(This)->Size;
    return EFI_SUCCESS;
  }
};
