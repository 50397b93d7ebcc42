#include "install/PakInstall.h"

#include "install/ImageCopy.h"
#include "install/InstallMode.h"
#include "storage/FileAccess.h"

namespace {

// The record as the next run compares it; bytes after the NUL stay zero.
VOID BuildVersionRecord(const PAK_HEADER *Header, IMG_VER_RECORD *Record) {
  SetMem(Record, sizeof(*Record), 0);
  CopyMem(Record->Datecode, Header->Datecode, sizeof(Record->Datecode));
  // The header's text ends within its field; the last byte keeps the NUL
  // whatever the header holds.
  for (UINTN I = 0; I + 1 < sizeof(Record->Revision) && Header->Revision[I] != 0; I++) {
    Record->Revision[I] = Header->Revision[I];
  }
}

EFI_STATUS InstallPak(EFI_HANDLE OsPartition, EFI_FILE_HANDLE ProductDir, PAK_ENTRY *Pak) {
  const PAK_HEADER *Header = Pak->Header;

  // Until the new version file exists, the next run installs this pak again.
  {
    FileOwner OldVersion;
    EFI_STATUS Status = OpenFsPath(OsPartition, OPEN_MODE_READ_WRITE, 0, OldVersion, VERSION_FILE_PATH, PRODUCT_DIR,
                                   Header->PakName, VERSION_FILE_EXTENSION);
    if (!EFI_ERROR(Status)) {  // else none to remove
      Status = OldVersion.Delete();
      if (EFI_ERROR(Status)) return Status;  // a warning is no failure
    }
  }

  EFI_STATUS Status = CopyImageFiles(ProductDir, Pak->SourceDir);
  if (EFI_ERROR(Status)) return Status;

  IMG_VER_RECORD Record;
  BuildVersionRecord(Header, &Record);
  {
    FileOwner VersionFile;
    Status = OpenFsPath(OsPartition, OPEN_MODE_CREATE, 0, VersionFile, VERSION_FILE_PATH, PRODUCT_DIR, Header->PakName,
                        VERSION_FILE_EXTENSION);
    if (EFI_ERROR(Status)) {
      ConsolePrintAscii("ZelMark: InstallPaks: OpenFsPath: %r\n", Status);
      return Status;
    }
    UINTN Count = sizeof(Record);
    Status = VersionFile->Write(VersionFile.Get(), &Count, &Record);
    if (EFI_ERROR(Status)) {
      ConsolePrintAscii("ZelMark: InstallPaks: ImgVerFile->Write: %r\n", Status);
      return Status;
    }
  }  // closing puts the record on disk

  // A one-shot force ends with this installation. Neither a failed read nor a
  // failed reset fails the pak; a mode left at FORCE installs it again.
  UINT32 Mode = INSTALL_MODE_AUTO;
  if (!EFI_ERROR(GetInstallMode(Pak->FlagsDir, &Mode)) && Mode == INSTALL_MODE_FORCE) {
    ConsolePrintAscii("Setting install mode flags back to auto\n");
    SetInstallMode(Pak->FlagsDir, INSTALL_MODE_AUTO);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallPaks(EFI_HANDLE OsPartition, UINTN Count, PAK_ENTRY **Paks) {
  FileOwner ProductDir;
  EFI_STATUS Status = OpenFsPath(OsPartition, OPEN_MODE_READ_WRITE, EFI_FILE_DIRECTORY, ProductDir, u"%s", PRODUCT_DIR);
  if (Status == EFI_NOT_FOUND) {
    Status = OpenFsPath(OsPartition, OPEN_MODE_CREATE, EFI_FILE_DIRECTORY, ProductDir, u"%s", PRODUCT_DIR);
  }
  if (EFI_ERROR(Status)) return Status;

  for (UINTN I = 0; Paks != nullptr && I < Count; I++) {
    if (Paks[I] == nullptr) continue;
    Status = InstallPak(OsPartition, ProductDir.Get(), Paks[I]);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}
