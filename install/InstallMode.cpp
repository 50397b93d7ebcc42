#include "install/InstallMode.h"

#include "storage/FileAccess.h"

namespace {

// Steps of SetInstallMode after its argument checks; the caller reports the
// failure status.
EFI_STATUS WriteInstallMode(EFI_FILE_HANDLE FlagsDir, UINT32 Mode) {
  FileOwner File;
  EFI_STATUS Status = OpenFile(FlagsDir, File, INSTALL_FLAGS_FILE, OPEN_MODE_READ_WRITE, 0);
  const bool Created = Status == EFI_NOT_FOUND;
  if (Created) {
    Status = OpenFile(FlagsDir, File, INSTALL_FLAGS_FILE, OPEN_MODE_CREATE, 0);
    if (EFI_ERROR(Status)) {
      ConsolePrint(u"Unable to create flags file in this directory\n");
      return Status;
    }
  } else if (EFI_ERROR(Status)) {
    ConsolePrint(u"Failed to open flags file!\n");
    return Status;
  }

  // A longer file keeps its tail. U-Boot ends a file where a write ends, so
  // the tail is written again after the mode; a file that cannot be read
  // gets the mode alone, as on a firmware that keeps the tail itself.
  PoolOwner<UINT8> Old;
  UINT64 OldSize = 0;
  if (!Created && EFI_ERROR(ReadFileToBuffer(File.Get(), Old, &OldSize))) OldSize = 0;

  Status = File->SetPosition(File.Get(), 0);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Bytes[INSTALL_FLAGS_BYTES] = {(UINT8)Mode, (UINT8)(Mode >> 8), (UINT8)(Mode >> 16), (UINT8)(Mode >> 24)};
  UINT8 *Data = Bytes;
  UINTN Count = sizeof(Bytes);
  if (OldSize > INSTALL_FLAGS_BYTES) {
    CopyMem(Old.Get(), Bytes, sizeof(Bytes));
    Data = Old.Get();
    Count = (UINTN)OldSize;  // below 4 GiB: ReadFileToBuffer refuses larger files
  }
  Status = File->Write(File.Get(), &Count, Data);
  if (EFI_ERROR(Status)) ConsolePrint(u"Unable to write flags file\n");
  // Not truncated; closing puts the bytes on disk.
  return Status;
}

}  // namespace

EFI_STATUS GetInstallMode(EFI_FILE_HANDLE FlagsDir, UINT32 *Mode) {
  if (Mode == nullptr || FlagsDir == nullptr) {
    ConsolePrint(u"Invalid parameter!\n");
    return EFI_INVALID_PARAMETER;
  }

  FileOwner File;
  EFI_STATUS Status = OpenFile(FlagsDir, File, INSTALL_FLAGS_FILE, OPEN_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;  // no file: the caller keeps AUTO

  PoolOwner<UINT8> Data;
  UINT64 Size = 0;
  Status = ReadFileToBuffer(File.Get(), Data, &Size);
  // The mode is never taken from bytes the file does not have.
  if (!EFI_ERROR(Status) && Size < INSTALL_FLAGS_BYTES) Status = EFI_VOLUME_CORRUPTED;
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Unable to read flags file\n");
    return Status;
  }

  const UINT8 *B = Data.Get();
  *Mode = (UINT32)B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
  return EFI_SUCCESS;
}

EFI_STATUS SetInstallMode(EFI_FILE_HANDLE FlagsDir, UINT32 Mode) {
  EFI_STATUS Status;
  // The mode is tested before the directory.
  if (Mode >= INSTALL_MODE_LIMIT) {
    ConsolePrint(u"Invalid Install Mode Flag!\n");
    Status = EFI_INVALID_PARAMETER;
  } else if (FlagsDir == nullptr) {
    ConsolePrint(u"Invalid parameter!\n");
    Status = EFI_INVALID_PARAMETER;
  } else {
    Status = WriteInstallMode(FlagsDir, Mode);
  }
  if (EFI_ERROR(Status)) ConsolePrint(u"Error: %r\n", Status);
  return Status;
}
