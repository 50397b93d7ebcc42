#include "install/PakInstall.h"

#include "install/Destination.h"
#include "install/ImageCopy.h"
#include "install/InstallMode.h"
#include "install/PakRoom.h"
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

// Refuses a pak that cannot fit before anything of it is removed. Where the
// firmware gives no free-space figure, the installation goes on and meets a
// full volume where it meets it; a room that cannot be worked out (a failed
// read) fails the pak with nothing removed.
EFI_STATUS CheckRoom(EFI_FILE_HANDLE ProductDir, PAK_ENTRY *Pak, const CHAR16 *VersionName, PAK_INSTALL_REPORT &Report) {
  UINT64 FreeSpace = 0, Cluster = 0;
  EFI_STATUS Status = GetFreeSpace(ProductDir, &FreeSpace, &Cluster);
  if (Status == EFI_UNSUPPORTED) return EFI_SUCCESS;
  PAK_ROOM Room = {};
  if (!EFI_ERROR(Status)) {
    Report.HasFreeSpace = TRUE;
    Report.FreeSpace = FreeSpace;
    Status = GetPakRoom(ProductDir, Pak->SourceDir, VersionName, Cluster, &Room);
  }
  if (EFI_ERROR(Status)) {
    ConsolePrintAscii("ZelMark: InstallPaks: GetPakRoom: %r\n", Status);
    return Status;
  }
  Report.HasRoom = TRUE;
  Report.Room = Room;
  if (Room.Peak <= FreeSpace) return EFI_SUCCESS;
  ConsolePrintAscii("ZelMark: InstallPaks: %a needs %lu more bytes on the OS partition: %r\n", Pak->Header->PakName,
                    Room.Peak - FreeSpace, EFI_VOLUME_FULL);
  return EFI_VOLUME_FULL;
}

// A version file is removed or written only when the product directory holds
// an entry of its name: a pak named as another version file's short name
// would otherwise delete or overwrite that file.
EFI_STATUS CheckVersionFile(EFI_FILE_HANDLE ProductDir, EFI_FILE_HANDLE File, const CHAR16 *VersionName) {
  PoolOwner<EFI_FILE_INFO> Reached;
  EFI_STATUS Status = CheckReachedName(ProductDir, File, VersionName, Reached);
  if (!Reached) return Status;
  // U-Boot reports the file by the name it was opened with.
  if (SameFatName(VersionName, Reached->FileName)) {
    ConsolePrintAscii("ZelMark: InstallPaks: %s names another file by its short name: %r\n", VersionName, Status);
  } else {
    ConsolePrintAscii("ZelMark: InstallPaks: %s names %s by its short name: %r\n", VersionName, Reached->FileName, Status);
  }
  return Status;
}

EFI_STATUS InstallPak(EFI_HANDLE OsPartition, EFI_FILE_HANDLE ProductDir, PAK_ENTRY *Pak, PAK_INSTALL_REPORT &Report) {
  const PAK_HEADER *Header = Pak->Header;
  Report.Step = PAK_INSTALL_ROOM;
  PoolOwner<CHAR16> VersionName = VersionFileName(Header->PakName);
  if (!VersionName) return EFI_OUT_OF_RESOURCES;

  EFI_STATUS Status = CheckRoom(ProductDir, Pak, VersionName.Get(), Report);
  if (EFI_ERROR(Status)) return Status;

  Report.Step = PAK_INSTALL_OLD_VERSION;

  // Until the new version file exists, the next run installs this pak again.
  {
    FileOwner OldVersion;
    Status = OpenFsPath(OsPartition, OPEN_MODE_READ_WRITE, 0, OldVersion, VERSION_FILE_PATH, PRODUCT_DIR, Header->PakName,
                        VERSION_FILE_EXTENSION);
    if (!EFI_ERROR(Status)) {  // else none to remove
      Status = CheckVersionFile(ProductDir, OldVersion.Get(), VersionName.Get());
      if (EFI_ERROR(Status)) return Status;
      Status = OldVersion.Delete();
      if (EFI_ERROR(Status)) return Status;  // a warning is no failure
    }
  }

  Report.Step = PAK_INSTALL_IMAGES;
  Status = CopyImageFiles(ProductDir, Pak->SourceDir, &Report.ImagesTried);
  if (EFI_ERROR(Status)) return Status;

  Report.Step = PAK_INSTALL_VERSION_FILE;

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
    Status = CheckVersionFile(ProductDir, VersionFile.Get(), VersionName.Get());
    if (EFI_ERROR(Status)) return Status;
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

EFI_STATUS InstallPaksReported(EFI_HANDLE OsPartition, UINTN Count, PAK_ENTRY **Paks, PAK_INSTALL_REPORT *Report) {
  PAK_INSTALL_REPORT Unused;
  PAK_INSTALL_REPORT &R = Report != nullptr ? *Report : Unused;
  SetMem(&R, sizeof(R), 0);
  R.Step = PAK_INSTALL_PRODUCT_DIR;
  FileOwner ProductDir;
  EFI_STATUS Status = OpenFsPath(OsPartition, OPEN_MODE_READ_WRITE, EFI_FILE_DIRECTORY, ProductDir, u"%s", PRODUCT_DIR);
  if (Status == EFI_NOT_FOUND) {
    Status = OpenFsPath(OsPartition, OPEN_MODE_CREATE, EFI_FILE_DIRECTORY, ProductDir, u"%s", PRODUCT_DIR);
  }
  R.Status = Status;
  if (EFI_ERROR(Status)) return Status;

  for (UINTN I = 0; Paks != nullptr && I < Count; I++) {
    if (Paks[I] == nullptr) continue;
    SetMem(&R, sizeof(R), 0);
    R.Pak = I;
    Status = InstallPak(OsPartition, ProductDir.Get(), Paks[I], R);
    R.Status = Status;
    if (EFI_ERROR(Status)) return Status;
  }
  R.Step = PAK_INSTALL_DONE;
  return EFI_SUCCESS;
}

EFI_STATUS InstallPaks(EFI_HANDLE OsPartition, UINTN Count, PAK_ENTRY **Paks) {
  return InstallPaksReported(OsPartition, Count, Paks, nullptr);
}
