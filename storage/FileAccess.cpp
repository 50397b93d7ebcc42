#include "storage/FileAccess.h"

namespace {

// Formats the path into a fresh pool buffer; empty when the pool is exhausted.
PoolOwner<CHAR16> FormatPath(const CHAR16 *Format, va_list Args) {
  PoolOwner<CHAR16> Path = Allocate<CHAR16>(PATH_BUFFER_BYTES);
  if (Path) FormatToBufferV(Path.Get(), PATH_FORMAT_CAPACITY, Format, Args);
  return Path;
}

EFI_STATUS OpenPathV(EFI_HANDLE Volume, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format,
                     va_list Args) {
  PoolOwner<CHAR16> Path = FormatPath(Format, Args);
  if (!Path) return EFI_OUT_OF_RESOURCES;

  FileOwner Root;
  EFI_STATUS Status = Receive(Root, [&](EFI_FILE_HANDLE *Slot) { return OpenVolumeRoot(Volume, Slot); });
  if (EFI_ERROR(Status)) return Status;
  return Root->Open(Root.Get(), NewHandle, Path.Get(), OpenMode, Attributes);
}

EFI_STATUS OpenPathDirV(EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle,
                        const CHAR16 *Format, va_list Args) {
  PoolOwner<CHAR16> Path = FormatPath(Format, Args);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  return Directory->Open(Directory, NewHandle, Path.Get(), OpenMode, Attributes);
}

}  // namespace

EFI_STATUS OpenVolumeRoot(EFI_HANDLE Volume, EFI_FILE_HANDLE *Root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (EFI_ERROR(Status)) return Status;
  return FileSystem->OpenVolume(FileSystem, Root);
}

EFI_STATUS OpenFsPath(EFI_HANDLE Volume, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  EFI_STATUS Status = OpenPathV(Volume, OpenMode, Attributes, NewHandle, Format, Args);
  va_end(Args);
  return Status;
}

EFI_STATUS OpenFsPath(EFI_HANDLE Volume, UINT64 OpenMode, UINT64 Attributes, FileOwner &File, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  EFI_STATUS Status =
      Receive(File, [&](EFI_FILE_HANDLE *Slot) { return OpenPathV(Volume, OpenMode, Attributes, Slot, Format, Args); });
  va_end(Args);
  return Status;
}

EFI_STATUS OpenFsPathDir(EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  EFI_STATUS Status = OpenPathDirV(Directory, OpenMode, Attributes, NewHandle, Format, Args);
  va_end(Args);
  return Status;
}

EFI_STATUS OpenFsPathDir(EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes, FileOwner &File, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  EFI_STATUS Status =
      Receive(File, [&](EFI_FILE_HANDLE *Slot) { return OpenPathDirV(Directory, OpenMode, Attributes, Slot, Format, Args); });
  va_end(Args);
  return Status;
}

EFI_STATUS GetFileSize(EFI_FILE_HANDLE File, UINT64 *Size) {
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A size query cannot succeed without a buffer; success here would leave
    // the caller with no size at all.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  PoolOwner<EFI_FILE_INFO> Info = Allocate<EFI_FILE_INFO>(InfoSize);
  if (!Info) return EFI_OUT_OF_RESOURCES;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.Get());
  if (EFI_ERROR(Status)) return Status;
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

EFI_STATUS ReadWholeFile(EFI_FILE_HANDLE File, PoolOwner<UINT8> &Data, UINT64 *FileSize, UINTN *Count) {
  UINT64 Size = 0;
  EFI_STATUS Status = GetFileSize(File, &Size);
  if (EFI_ERROR(Status)) return Status;
  // The size plus the spare byte must fit in 32 bits.
  if (Size >= 0xFFFFFFFFull) return EFI_OUT_OF_RESOURCES;

  PoolOwner<UINT8> Buffer = Allocate<UINT8>((UINTN)Size + 1);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINTN Read = (UINTN)Size;
  Status = File->Read(File, &Read, Buffer.Get());
  if (EFI_ERROR(Status)) return Status;
  Data = PoolOwner<UINT8>(Buffer.Release());
  *FileSize = Size;
  *Count = Read;
  return Status;
}

EFI_STATUS ReadFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size) {
  PoolOwner<UINT8> Data;
  UINT64 FileSize = 0;
  UINTN Count = 0;
  EFI_STATUS Status = ReadWholeFile(File, Data, &FileSize, &Count);
  if (EFI_ERROR(Status)) return Status;
  // Bytes the firmware did not deliver would be handed out as file content.
  if (Count != (UINTN)FileSize) return EFI_DEVICE_ERROR;

  *Buffer = Data.Release();
  if (Size != nullptr) *Size = FileSize;
  return Status;
}
