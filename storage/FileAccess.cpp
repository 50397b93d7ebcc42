#include "storage/FileAccess.h"

#include "firmware/Owners.h"

namespace {

// Formats the path into a fresh pool buffer; NULL when the pool is exhausted.
CHAR16 *FormatPath(const CHAR16 *Format, va_list Args) {
  CHAR16 *Path = (CHAR16 *)AllocatePool(PATH_BUFFER_BYTES);
  if (Path != nullptr) FormatToBuffer(Path, PATH_FORMAT_CAPACITY, Format, Args);
  return Path;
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
  PoolOwner<CHAR16> Path(FormatPath(Format, Args));
  va_end(Args);
  if (!Path) return EFI_OUT_OF_RESOURCES;

  FileOwner Root;
  EFI_STATUS Status = OpenVolumeRoot(Volume, Root.Out());
  if (EFI_ERROR(Status)) {
    Root.release();  // never opened; OpenVolume does not write it on failure
    return Status;
  }
  return Root->Open(Root.get(), NewHandle, Path.get(), OpenMode, Attributes);
}

EFI_STATUS OpenFsPathDir(EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PoolOwner<CHAR16> Path(FormatPath(Format, Args));
  va_end(Args);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  return Directory->Open(Directory, NewHandle, Path.get(), OpenMode, Attributes);
}

EFI_STATUS GetFileSize(EFI_FILE_HANDLE File, UINT64 *Size) {
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A size query cannot succeed without a buffer; success here would leave
    // the caller with no size at all.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  PoolOwner<EFI_FILE_INFO> Info((EFI_FILE_INFO *)AllocatePool(InfoSize));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.get());
  if (EFI_ERROR(Status)) return Status;
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

EFI_STATUS ReadFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size) {
  UINT64 FileSize = 0;
  EFI_STATUS Status = GetFileSize(File, &FileSize);
  if (EFI_ERROR(Status)) return Status;
  // The size plus the spare byte must fit the bound.
  if (FileSize >= MAX_DATA_BUFFER_BYTES) return EFI_OUT_OF_RESOURCES;

  PoolOwner<UINT8> Data((UINT8 *)AllocatePool((UINTN)FileSize + 1));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Count = (UINTN)FileSize;
  Status = File->Read(File, &Count, Data.get());
  if (EFI_ERROR(Status)) return Status;
  // Bytes the firmware did not deliver would be handed out as file content.
  if (Count != (UINTN)FileSize) return EFI_DEVICE_ERROR;

  *Buffer = Data.release();
  if (Size != nullptr) *Size = FileSize;
  return Status;
}
