#include "repository/Pak.h"

#include "repository/PackageList.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"

namespace {

bool IsSeparator(CHAR8 C) { return C == '\\' || C == '/'; }

// The firmware strips leading blanks and trailing dots and blanks from each
// name, so a component of two dots or more with nothing but blanks around them
// may be taken for "..". No real directory has such a name; refusing them
// stops a line from climbing out of the repository. Nested paths, "." and
// empty components (separators collapse) cannot climb and stay allowed.
bool MayClimb(const CHAR8 *Line) {
  UINTN Dots = 0;
  bool DotsAndBlanksOnly = true;
  for (const CHAR8 *P = Line;; P++) {
    if (*P == 0 || IsSeparator(*P)) {
      if (DotsAndBlanksOnly && Dots >= 2) return true;
      if (*P == 0) return false;
      Dots = 0;
      DotsAndBlanksOnly = true;
    } else if (*P == '.') {
      Dots++;
    } else if (*P != ' ') {
      DotsAndBlanksOnly = false;
    }
  }
}

bool HasNul(const CHAR8 *Field) {
  for (UINTN I = 0; I < PAK_NAME_FIELD; I++) {
    if (Field[I] == 0) return true;
  }
  return false;
}

// A header name is one path component, on the image partition (the flags
// directory) and on the OS partition (the version file). It may hold no
// separator, and must not be one the firmware reads as empty, "." or "..":
// after its stripping, a name of dots and blanks alone is one of those.
bool IsSafeName(const CHAR8 *Name) {
  bool Significant = false;
  for (const CHAR8 *P = Name; *P != 0; P++) {
    if (IsSeparator(*P)) return false;
    if (*P != '.' && *P != ' ') Significant = true;
  }
  return Significant;
}

// The tests on the header bytes, in order; FileSize is what was read.
EFI_STATUS ValidateHeader(PAK_HEADER *Header, UINT64 FileSize) {
  // Before the CRC test, which reads HdrCrc32 and HeaderSize bytes.
  if (FileSize < sizeof(PAK_HEADER) || Header->HeaderSize > FileSize) return EFI_VOLUME_CORRUPTED;

  UINT32 Stored = Header->HdrCrc32;
  UINT32 Computed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  Header->HdrCrc32 = 0;
  // The firmware refuses a zero length; the CRC-32 of nothing is 0.
  if (Header->HeaderSize != 0) Status = gBS->CalculateCrc32(Header, Header->HeaderSize, &Computed);
  Header->HdrCrc32 = Stored;
  if (EFI_ERROR(Status)) return Status;
  if (Computed != Stored) {
    DebugPrint(DEBUG_ERROR, "Invalid HdrCrc32: calculated 0x%X, read from pak 0x%X\n", (UINTN)Computed, (UINTN)Stored);
    return EFI_VOLUME_CORRUPTED;
  }

  if (Header->Signature != PAK_SIGNATURE) return EFI_VOLUME_CORRUPTED;
  if (Header->Version != PAK_HEADER_VERSION) return EFI_UNSUPPORTED;
  // Later readers of these fields rely on the terminator within the field.
  if (!HasNul(Header->Revision) || !HasNul(Header->PakGroupName) || !HasNul(Header->PakName)) return EFI_VOLUME_CORRUPTED;
  if (!IsSafeName(Header->PakGroupName) || !IsSafeName(Header->PakName)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS OpenPak(EFI_HANDLE Volume, const CHAR8 *Line, EFI_GUID *Type, PAK_ENTRY **Entry) {
  *Entry = nullptr;
  if (MayClimb(Line)) return EFI_INVALID_PARAMETER;

  FileOwner SourceDir;
  EFI_STATUS Status = OpenFsPath(Volume, OPEN_MODE_READ, EFI_FILE_DIRECTORY, SourceDir, u"%s\\%a", REPOSITORY_DIR, Line);
  if (EFI_ERROR(Status)) return Status;

  PoolOwner<PAK_HEADER> Header;
  UINT64 FileSize = 0;
  {
    FileOwner HeaderFile;
    Status = OpenFile(SourceDir.Get(), HeaderFile, PAK_HEADER_FILE, OPEN_MODE_READ, 0);
    if (EFI_ERROR(Status)) return Status;
    Status = ReadFileToBuffer(HeaderFile.Get(), Header, &FileSize);
    if (EFI_ERROR(Status)) return Status;
  }  // "pak.hdr" is closed once read

  Status = ValidateHeader(Header.Get(), FileSize);
  if (EFI_ERROR(Status)) return Status;

  FileOwner FlagsDir;
  Status = OpenFsPath(Volume, OPEN_MODE_READ, EFI_FILE_DIRECTORY, FlagsDir, u"%s\\%a\\%a", REPOSITORY_DIR, Header->PakGroupName,
                      Header->PakName);
  if (EFI_ERROR(Status)) return Status;
  if (CompareMem(&Header->PakTypeGuid, Type, sizeof(EFI_GUID)) != 0) return EFI_NOT_FOUND;

  PoolOwner<PAK_ENTRY> New = AllocateZero<PAK_ENTRY>(sizeof(PAK_ENTRY));
  if (!New) return EFI_OUT_OF_RESOURCES;
  New->FlagsDir = FlagsDir.Release();
  New->SourceDir = SourceDir.Release();
  New->Header = Header.Release();
  *Entry = New.Release();
  return EFI_SUCCESS;
}

EFI_STATUS LoadRepositoryPaks(EFI_HANDLE Volume, EFI_GUID *Type, UINTN *Count, PAK_ENTRY ***Paks) {
  UINTN LineCount = 0;
  CHAR8 **Lines = nullptr;
  EFI_STATUS Status = ReadPackageList(Volume, &LineCount, &Lines);
  if (EFI_ERROR(Status)) return Status;

  PAK_ENTRY **List = nullptr;
  UINTN Kept = 0;
  if (LineCount == 0) {
    Status = EFI_NOT_FOUND;
  } else {
    // No overflow: the line array of as many pointers was allocated.
    List = (PAK_ENTRY **)AllocateZeroPool(LineCount * sizeof(PAK_ENTRY *));
    if (List == nullptr) Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    for (UINTN I = 0; I < LineCount; I++) {
      PAK_ENTRY *Entry = nullptr;
      // A pak that does not open is skipped; its status is not needed.
      if (!EFI_ERROR(OpenPak(Volume, Lines[I], Type, &Entry))) List[Kept++] = Entry;
    }
    Status = EFI_SUCCESS;
  }

  FreePackageList(LineCount, Lines);

  if (EFI_ERROR(Status)) {
    FreePakList(Kept, List);
    return Status;
  }
  *Count = Kept;
  *Paks = List;
  return EFI_SUCCESS;
}

VOID FreePak(PAK_ENTRY *Entry) {
  if (Entry == nullptr) return;
  if (Entry->FlagsDir != nullptr) Entry->FlagsDir->Close(Entry->FlagsDir);
  if (Entry->SourceDir != nullptr) Entry->SourceDir->Close(Entry->SourceDir);
  if (Entry->Header != nullptr) FreePool(Entry->Header);
  FreePool(Entry);
}

VOID FreePakList(UINTN Count, PAK_ENTRY **Paks) {
  if (Paks == nullptr) return;
  for (UINTN I = 0; I < Count; I++) FreePak(Paks[I]);
  FreePool(Paks);
}
