/*
 * Turns the lines of the package list into open paks. LoadRepositoryPaks reads the list and gives
 * each line to OpenPak, which opens the pak's directory, reads "pak.hdr", has CheckPakHeader judge
 * it and then opens the directory that the header's group and pak names lead to. Those names enter
 * a path only after the check, so the order of the steps matters. Each resulting PAK_ENTRY owns
 * two directory handles and the header buffer until FreePak or FreePakList gives them back.
 */
#include "repository/Pak.h"

#include "repository/PackageList.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"

namespace {

bool IsSeparator(CHAR8 C) { return C == '\\' || C == '/'; }

// Looks at no more than the field's 256 bytes, so it can run on a field without a terminator.
// CheckHeaderName stops only at a NUL and must come after it.
bool HasNul(const CHAR8 *Field) {
  for (UINTN I = 0; I < PAK_NAME_FIELD; I++) {
    if (Field[I] == 0) return true;
  }
  return false;
}

PAK_HEADER_FAULT NameFault(const CHAR8 *Name, PAK_HEADER_FAULT Fault, PAK_HEADER_VERDICT *Verdict) {
  Verdict->Name = CheckHeaderName(Name);
  return Verdict->Name == PAK_NAME_USABLE ? PAK_HEADER_ACCEPTED : Fault;
}

// The tests on the header bytes, in order; FileSize is what was read.
EFI_STATUS ValidateHeader(PAK_HEADER *Header, UINT64 FileSize, PAK_HEADER_VERDICT *Verdict) {
  // Before the CRC test, which reads HdrCrc32 and HeaderSize bytes.
  if (FileSize < sizeof(PAK_HEADER)) {
    Verdict->Fault = PAK_HEADER_SHORT_FILE;
    return EFI_VOLUME_CORRUPTED;
  }
  // Bounds the CRC below, which reads HeaderSize bytes from the buffer; a size equal to the file's
  // passes.
  if (Header->HeaderSize > FileSize) {
    Verdict->Fault = PAK_HEADER_SIZE_BEYOND_FILE;
    return EFI_VOLUME_CORRUPTED;
  }

  UINT32 Stored = Header->HdrCrc32;
  UINT32 Computed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // The checksum is taken with its own field as zero. The stored value goes back before any
  // return, so the header kept in the entry is the one read from the file.
  Header->HdrCrc32 = 0;
  // The firmware refuses a zero length; the CRC-32 of nothing is 0.
  if (Header->HeaderSize != 0) Status = gBS->CalculateCrc32(Header, Header->HeaderSize, &Computed);
  Header->HdrCrc32 = Stored;
  // Fault is still PAK_HEADER_ACCEPTED here, so a caller has to go by the status, not by Fault
  // alone.
  if (EFI_ERROR(Status)) return Status;
  Verdict->ComputedCrc = Computed;
  if (Computed != Stored) {
    DebugPrint(DEBUG_ERROR, "Invalid HdrCrc32: calculated 0x%X, read from pak 0x%X\n", (UINTN)Computed, (UINTN)Stored);
    Verdict->Fault = PAK_HEADER_CRC_MISMATCH;
    return EFI_VOLUME_CORRUPTED;
  }

  if (Header->Signature != PAK_SIGNATURE) {
    Verdict->Fault = PAK_HEADER_BAD_SIGNATURE;
    return EFI_VOLUME_CORRUPTED;
  }
  if (Header->Version != PAK_HEADER_VERSION) {
    Verdict->Fault = PAK_HEADER_BAD_VERSION;
    return EFI_UNSUPPORTED;
  }
  // Later readers of these fields rely on the terminator within the field.
  if (!HasNul(Header->Revision)) Verdict->Fault = PAK_HEADER_REVISION_UNTERMINATED;
  else if (!HasNul(Header->PakGroupName)) Verdict->Fault = PAK_HEADER_GROUP_UNTERMINATED;
  else if (!HasNul(Header->PakName)) Verdict->Fault = PAK_HEADER_NAME_UNTERMINATED;
  if (Verdict->Fault != PAK_HEADER_ACCEPTED) return EFI_VOLUME_CORRUPTED;
  // PakName is tested only once PakGroupName has passed, so Verdict->Name always belongs to the
  // field that Fault points at.
  Verdict->Fault = NameFault(Header->PakGroupName, PAK_HEADER_GROUP_UNUSABLE, Verdict);
  if (Verdict->Fault == PAK_HEADER_ACCEPTED) Verdict->Fault = NameFault(Header->PakName, PAK_HEADER_NAME_UNUSABLE, Verdict);
  return Verdict->Fault == PAK_HEADER_ACCEPTED ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Opens the pak; Report says where it stopped.
EFI_STATUS OpenPakSteps(EFI_HANDLE Volume, const CHAR8 *Line, EFI_GUID *Type, PAK_ENTRY **Entry, PAK_OPEN_REPORT &Report) {
  // Step is set before each attempt, so an early return leaves it at the step that failed.
  Report.Step = PAK_OPEN_LINE;
  EFI_STATUS Status = CheckPackageLine(Line);
  if (EFI_ERROR(Status)) return Status;

  Report.Step = PAK_OPEN_SOURCE_DIR;
  FileOwner SourceDir;
  Status = OpenFsPath(Volume, OPEN_MODE_READ, EFI_FILE_DIRECTORY, SourceDir, u"%s\\%a", REPOSITORY_DIR, Line);
  if (EFI_ERROR(Status)) return Status;

  PoolOwner<PAK_HEADER> Header;
  UINT64 FileSize = 0;
  {
    Report.Step = PAK_OPEN_HEADER_FILE;
    FileOwner HeaderFile;
    Status = OpenFile(SourceDir.Get(), HeaderFile, PAK_HEADER_FILE, OPEN_MODE_READ, 0);
    if (EFI_ERROR(Status)) return Status;
    Report.Step = PAK_OPEN_HEADER_READ;
    Status = ReadFileToBuffer(HeaderFile.Get(), Header, &FileSize);
    if (EFI_ERROR(Status)) return Status;
  }  // "pak.hdr" is closed once read

  Report.Step = PAK_OPEN_HEADER_CHECK;
  Report.HeaderFileSize = FileSize;
  Status = CheckPakHeader(Header.Get(), FileSize, &Report.Header);
  if (EFI_ERROR(Status)) return Status;

  Report.Step = PAK_OPEN_FLAGS_DIR;
  FileOwner FlagsDir;
  Status = OpenFsPath(Volume, OPEN_MODE_READ, EFI_FILE_DIRECTORY, FlagsDir, u"%s\\%a\\%a", REPOSITORY_DIR, Header->PakGroupName,
                      Header->PakName);
  if (EFI_ERROR(Status)) return Status;
  Report.Step = PAK_OPEN_TYPE;
  // The type is compared last, so a pak of another type must still have a valid header and a flags
  // directory to get this far. The owners close both directories on return.
  if (CompareMem(&Header->PakTypeGuid, Type, sizeof(EFI_GUID)) != 0) return EFI_NOT_FOUND;

  Report.Step = PAK_OPEN_ENTRY;
  PoolOwner<PAK_ENTRY> New = AllocateZero<PAK_ENTRY>(sizeof(PAK_ENTRY));
  if (!New) return EFI_OUT_OF_RESOURCES;
  // Ownership moves only after the allocation has succeeded, and nothing from here on can fail.
  // Before this point each early return leaves the clean-up to the owners.
  New->FlagsDir = FlagsDir.Release();
  New->SourceDir = SourceDir.Release();
  New->Header = Header.Release();
  *Entry = New.Release();
  Report.Step = PAK_OPEN_DONE;
  return EFI_SUCCESS;
}

}  // namespace

// Stricter than CheckPackageLine, which lets a single "." through: here "." and ". ." are both
// refused, while ".a" is usable because of its one other character.
PAK_NAME_FAULT CheckHeaderName(const CHAR8 *Name) {
  bool Significant = false;
  for (const CHAR8 *P = Name; *P != 0; P++) {
    if (IsSeparator(*P)) return PAK_NAME_SEPARATOR;
    if (*P != '.' && *P != ' ') Significant = true;
  }
  // Empty: the path's two separators collapse into one.
  return Significant || *Name == 0 ? PAK_NAME_USABLE : PAK_NAME_DOTS_AND_BLANKS;
}

EFI_STATUS CheckPakHeader(PAK_HEADER *Header, UINT64 FileSize, PAK_HEADER_VERDICT *Verdict) {
  Verdict->Fault = PAK_HEADER_ACCEPTED;
  Verdict->Name = PAK_NAME_USABLE;
  Verdict->ComputedCrc = 0;
  return ValidateHeader(Header, FileSize, Verdict);
}

EFI_STATUS OpenPakReported(EFI_HANDLE Volume, const CHAR8 *Line, EFI_GUID *Type, PAK_ENTRY **Entry, PAK_OPEN_REPORT *Report) {
  *Entry = nullptr;
  // Filled in even when the caller wants no report, so OpenPakSteps needs no NULL test.
  PAK_OPEN_REPORT Local = {};
  EFI_STATUS Status = OpenPakSteps(Volume, Line, Type, Entry, Local);
  Local.Status = Status;
  if (Report != nullptr) *Report = Local;
  return Status;
}

EFI_STATUS OpenPak(EFI_HANDLE Volume, const CHAR8 *Line, EFI_GUID *Type, PAK_ENTRY **Entry) {
  return OpenPakReported(Volume, Line, Type, Entry, nullptr);
}

// Success does not mean that a pak was found: if every line is skipped, *Count is 0 and *Paks is
// still an array to free. On failure neither output is written.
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
      // Kept advances only for paks that open, which closes the gaps: if the second of three lines
      // fails, slots 0 and 1 hold the first and third paks and Kept is 2.
      PAK_ENTRY *Entry = nullptr;
      // A pak that does not open is skipped; its status is not needed.
      if (!EFI_ERROR(OpenPak(Volume, Lines[I], Type, &Entry))) List[Kept++] = Entry;
    }
    Status = EFI_SUCCESS;
  }

  // The entries hold no pointer into the lines, so these can go while the paks live on.
  FreePackageList(LineCount, Lines);

  if (EFI_ERROR(Status)) {
    FreePakList(Kept, List);
    return Status;
  }
  *Count = Kept;
  *Paks = List;
  return EFI_SUCCESS;
}

// The entry itself is freed last, since its handles and header are reached through it.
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
