#include "install/InstallDecision.h"

#include "install/Destination.h"
#include "install/InstallMode.h"
#include "storage/FileAccess.h"

namespace {

constexpr UINTN REVISION_OFFSET = offsetof(IMG_VER_RECORD, Revision);

// The record's two fields must lie within the file: all 8 Datecode bytes and
// a Revision that ends before the file does.
bool HoldsRecord(const UINT8 *Data, UINT64 Size) {
  if (Size < REVISION_OFFSET) return false;
  for (UINT64 I = REVISION_OFFSET; I < Size; I++) {
    if (Data[I] == 0) return true;
  }
  return false;
}

// Recorded ends in a NUL within the file (HoldsRecord). The header field is
// read no further than its 256 bytes.
bool SameRevision(const CHAR8 *Recorded, const CHAR8 *Revision) {
  for (UINTN I = 0; I < PAK_NAME_FIELD; I++) {
    if (Recorded[I] != Revision[I]) return false;
    if (Revision[I] == 0) return true;
  }
  return false;  // a header text without its NUL matches no record
}

// A name that opened another pak's version file by its short name has none
// of its own: that record says nothing about this pak. Where that cannot be
// told, the pak is installed again rather than judged by a record it may
// not own.
bool IsOwnVersionFile(EFI_HANDLE OsPartition, EFI_FILE_HANDLE File, const CHAR8 *PakName) {
  PoolOwner<CHAR16> Name = VersionFileName(PakName);
  FileOwner ProductDir;
  if (!Name || EFI_ERROR(OpenFsPath(OsPartition, OPEN_MODE_READ, 0, ProductDir, u"%s", PRODUCT_DIR))) return false;
  PoolOwner<EFI_FILE_INFO> Reached;
  return CheckReachedName(ProductDir.Get(), File, Name.Get(), Reached) == EFI_SUCCESS;
}

}  // namespace

const CHAR8 *InstallVerdictText(INSTALL_VERDICT Verdict) {
  switch (Verdict) {
    case INSTALL_NO_VERSION_FILE: return "No .ver file found, reinstalling\n";
    case INSTALL_UNREADABLE_VERSION_FILE: return "Can't read .ver file reinstalling\n";
    case INSTALL_DISABLED: return "Install mode set to disable, will not install\n";
    case INSTALL_DATECODE_MISMATCH: return "Datecode mismatch, will install\n";
    case INSTALL_REVISION_MISMATCH: return "Revision mismatch, will install\n";
    case INSTALL_FORCED: return "Install mode set to force, will install\n";
    case INSTALL_UP_TO_DATE: return "Datecodes/revisions match, no install needed\n";
  }
  return "";
}

BOOLEAN VerdictInstalls(INSTALL_VERDICT Verdict) { return Verdict != INSTALL_DISABLED && Verdict != INSTALL_UP_TO_DATE; }

INSTALL_VERDICT JudgeVersionRecord(const PAK_HEADER *Header, UINT32 Mode, EFI_STATUS ReadStatus, const UINT8 *Record, UINT64 Size) {
  if (EFI_ERROR(ReadStatus) || !HoldsRecord(Record, Size)) return INSTALL_UNREADABLE_VERSION_FILE;
  // Only with a readable version file, and then over any difference.
  if (Mode == INSTALL_MODE_DISABLE) return INSTALL_DISABLED;
  if (CompareMem(Record, Header->Datecode, sizeof(Header->Datecode)) != 0) return INSTALL_DATECODE_MISMATCH;
  if (!SameRevision((const CHAR8 *)Record + REVISION_OFFSET, Header->Revision)) return INSTALL_REVISION_MISMATCH;
  if (Mode == INSTALL_MODE_FORCE) return INSTALL_FORCED;
  return INSTALL_UP_TO_DATE;
}

EFI_STATUS DecideInstall(EFI_HANDLE OsPartition, PAK_ENTRY *Pak, INSTALL_VERDICT *Verdict) {
  const PAK_HEADER *Header = Pak->Header;
  ConsolePrintAscii("Checking %a\\%a\\%a\n", Header->PakGroupName, Header->PakName, Header->Revision);

  // Read first, so its own messages come before the verdict; a failed read
  // leaves AUTO.
  UINT32 Mode = INSTALL_MODE_AUTO;
  GetInstallMode(Pak->FlagsDir, &Mode);

  FileOwner VersionFile;
  EFI_STATUS Status = OpenFsPath(OsPartition, OPEN_MODE_READ, 0, VersionFile, VERSION_FILE_PATH, PRODUCT_DIR, Header->PakName,
                                 VERSION_FILE_EXTENSION);
  INSTALL_VERDICT Decided = INSTALL_NO_VERSION_FILE;
  if (!EFI_ERROR(Status) && IsOwnVersionFile(OsPartition, VersionFile.Get(), Header->PakName)) {
    PoolOwner<UINT8> Record;
    UINT64 Size = 0;
    Status = ReadFileToBuffer(VersionFile.Get(), Record, &Size);
    Decided = JudgeVersionRecord(Header, Mode, Status, Record.Get(), Size);
  }
  ConsolePrintAscii(InstallVerdictText(Decided));
  *Verdict = Decided;
  return VerdictInstalls(Decided) ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS CheckInstallNeeded(EFI_HANDLE OsPartition, PAK_ENTRY *Pak) {
  INSTALL_VERDICT Verdict = INSTALL_NO_VERSION_FILE;
  return DecideInstall(OsPartition, Pak, &Verdict);
}

EFI_STATUS GetPaksToInstall(EFI_HANDLE ImagePartition, EFI_HANDLE OsPartition, UINTN *Count, PAK_ENTRY ***Paks) {
  UINTN PakCount = 0;
  PAK_ENTRY **Repository = nullptr;
  EFI_STATUS Status = LoadRepositoryPaks(ImagePartition, &PAK_TYPE_GUID, &PakCount, &Repository);
  if (EFI_ERROR(Status)) return Status;

  PAK_ENTRY **Selection = nullptr;
  UINTN Selected = 0;
  if (PakCount == 0) {
    Status = EFI_NOT_FOUND;  // nothing to decide, and no empty array to allocate
  } else {
    // No overflow: the repository array of as many pointers exists.
    Selection = (PAK_ENTRY **)AllocateZeroPool(PakCount * sizeof(PAK_ENTRY *));
    if (Selection == nullptr) Status = EFI_OUT_OF_RESOURCES;
  }

  if (!EFI_ERROR(Status)) {
    for (UINTN I = 0; I < PakCount && !EFI_ERROR(Status); I++) {
      if (Repository[I] == nullptr) continue;
      Status = CheckInstallNeeded(OsPartition, Repository[I]);
      if (Status == EFI_SUCCESS) {
        // Moved out, so that releasing the repository array leaves it alone.
        Selection[Selected++] = Repository[I];
        Repository[I] = nullptr;
      } else if (Status == EFI_NOT_STARTED) {
        Status = EFI_SUCCESS;
      }
    }
    if (!EFI_ERROR(Status) && Selected == 0) Status = EFI_NOT_FOUND;
  }

  FreePakList(PakCount, Repository);
  if (EFI_ERROR(Status)) {
    FreePakList(Selected, Selection);
    return Status;
  }
  *Count = Selected;
  *Paks = Selection;
  return EFI_SUCCESS;
}
