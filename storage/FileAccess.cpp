#include "storage/FileAccess.h"

namespace {

// Formats the path into a fresh pool buffer; empty when the pool is exhausted.
PoolOwner<CHAR16> FormatPath(const CHAR16 *Format, va_list Args) {
  PoolOwner<CHAR16> Path = Allocate<CHAR16>(PATH_BUFFER_BYTES);
  if (Path) FormatToBufferV(Path.Get(), PATH_FORMAT_CAPACITY, Format, Args);
  return Path;
}

// The path is formatted before anything is opened; Directory NULL opens it
// from the volume's root, which is closed again once the open returned.
EFI_STATUS OpenFormatted(EFI_HANDLE Volume, EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes,
                         EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format, va_list Args) {
  PoolOwner<CHAR16> Path = FormatPath(Format, Args);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  FileOwner Root;
  if (Directory == nullptr) {
    EFI_STATUS Status = Receive(Root, [&](EFI_FILE_HANDLE *Slot) { return OpenVolumeRoot(Volume, Slot); });
    if (EFI_ERROR(Status)) return Status;
    Directory = Root.Get();
  }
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
  EFI_STATUS Status = OpenFormatted(Volume, nullptr, OpenMode, Attributes, NewHandle, Format, Args);
  va_end(Args);
  return Status;
}

EFI_STATUS OpenFsPathDir(EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  EFI_STATUS Status = OpenFormatted(nullptr, Directory, OpenMode, Attributes, NewHandle, Format, Args);
  va_end(Args);
  return Status;
}

EFI_STATUS GetFileInfo(EFI_FILE_HANDLE File, EFI_FILE_INFO **Info) {
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A size query cannot succeed without a buffer; success here would leave
    // the caller with no information at all.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  PoolOwner<EFI_FILE_INFO> Buffer = Allocate<EFI_FILE_INFO>(InfoSize);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Buffer.Get());
  if (EFI_ERROR(Status)) return Status;
  *Info = Buffer.Release();
  return EFI_SUCCESS;
}

EFI_STATUS GetFileSize(EFI_FILE_HANDLE File, UINT64 *Size) {
  PoolOwner<EFI_FILE_INFO> Info;
  EFI_STATUS Status = GetFileInfo(File, Info);
  if (EFI_ERROR(Status)) return Status;
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

EFI_STATUS ReadWholeFile(EFI_FILE_HANDLE File, WHOLE_FILE &Whole) {
  UINT64 Size = 0;
  EFI_STATUS Status = GetFileSize(File, &Size);
  if (EFI_ERROR(Status)) return Status;
  // The size plus the spare byte must fit the bound.
  if (Size >= MAX_DATA_BUFFER_BYTES) return EFI_OUT_OF_RESOURCES;

  PoolOwner<UINT8> Data = Allocate<UINT8>((UINTN)Size + 1);
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Count = (UINTN)Size;
  Status = File->Read(File, &Count, Data.Get());
  if (EFI_ERROR(Status)) return Status;
  Whole.Data = PoolOwner<UINT8>(Data.Release());
  Whole.Size = Size;
  Whole.Count = Count;
  return Status;
}

EFI_STATUS ReadFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size) {
  WHOLE_FILE Whole;
  EFI_STATUS Status = ReadWholeFile(File, Whole);
  if (EFI_ERROR(Status)) return Status;
  // Bytes the firmware did not deliver would be handed out as file content.
  if (Whole.Count != (UINTN)Whole.Size) return EFI_DEVICE_ERROR;

  *Buffer = Whole.Data.Release();
  if (Size != nullptr) *Size = Whole.Size;
  return Status;
}
