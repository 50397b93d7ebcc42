/*
 * Checks by listing the directory whether a name reaches its own entry, since a successful open
 * alone does not prove it. CheckReachedName runs FindNamedEntry, which rewinds the directory and
 * compares entries through SameFatName until one matches; without a match it asks the handle which
 * file was reached. The scan moves the directory handle's position, so a caller must not be
 * listing through the same handle.
 */
#include "install/Destination.h"

#include "install/ImageCopy.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"

namespace {

// The driver's upper-case map: ASCII and the Latin-1 letters (measured:
// "café.txt" was stored as CAF\xC9).
CHAR16 FoldCase(CHAR16 C) {
  if (C >= u'a' && C <= u'z') return (CHAR16)(C - 32);
  // 0xE9 becomes 0xC9. 0xF7 is the division sign, not a letter, and 0xFF has no capital within
  // Latin-1.
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) return (CHAR16)(C - 32);
  return C;
}

}  // namespace

BOOLEAN SameFatName(const CHAR16 *Wanted, const CHAR16 *OnDisk) {
  if (Wanted == nullptr || OnDisk == nullptr) return FALSE;
  UINTN Begin = 0, End = StrLen(Wanted);
  while (Begin < End && Wanted[Begin] == u' ') Begin++;
  while (End > Begin && (Wanted[End - 1] == u' ' || Wanted[End - 1] == u'.')) End--;
  UINTN I = 0;
  for (; Begin + I < End; I++) {
    if (OnDisk[I] == 0 || FoldCase(OnDisk[I]) != FoldCase(Wanted[Begin + I])) return FALSE;
  }
  // Wanted may be a mere prefix: "core" matches four characters of "core.bin", but OnDisk[4] is
  // '.', so the names differ.
  return OnDisk[I] == 0 ? TRUE : FALSE;
}

EFI_STATUS FindNamedEntry(EFI_FILE_HANDLE Dir, const CHAR16 *Name, BOOLEAN *Found, UINT64 *Size) {
  PoolOwner<UINT8> Buffer = Allocate<UINT8>(DIRECTORY_ENTRY_BUFFER_BYTES);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *)Buffer.Get();
  CHAR16 *EntryName = (CHAR16 *)(Buffer.Get() + SIZE_OF_EFI_FILE_INFO);
  // The name area holds 516 characters, so the terminator forced after each read goes to index
  // 515.
  constexpr UINTN LAST_SLOT = (DIRECTORY_ENTRY_BUFFER_BYTES - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16) - 1;

  EFI_STATUS Status = Dir->SetPosition(Dir, 0);
  if (EFI_ERROR(Status)) return Status;
  for (;;) {
    UINTN Count = DIRECTORY_ENTRY_BUFFER_BYTES;
    Status = Dir->Read(Dir, &Count, Entry);
    if (EFI_ERROR(Status)) return Status;
    if (Count == 0) {
      *Found = FALSE;
      *Size = 0;
      return EFI_SUCCESS;
    }
    EntryName[LAST_SLOT] = 0;
    if (SameFatName(Name, EntryName)) {
      *Found = TRUE;
      *Size = (Entry->Attribute & EFI_FILE_DIRECTORY) != 0 ? 0 : Entry->FileSize;
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS CheckReachedName(EFI_FILE_HANDLE Dir, EFI_FILE_HANDLE Handle, const CHAR16 *Wanted, PoolOwner<EFI_FILE_INFO> &Reached) {
  BOOLEAN Found = FALSE;
  UINT64 Size = 0;
  EFI_STATUS Status = FindNamedEntry(Dir, Wanted, &Found, &Size);
  if (EFI_ERROR(Status)) return Status;
  if (Found) return EFI_SUCCESS;
  // Filled on a mismatch alone: WriteDestination takes a filled Reached as the sign of a clash and
  // words its message from it.
  Status = GetFileInfo(Handle, Reached);
  return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
}

PoolOwner<CHAR16> VersionFileName(const CHAR8 *PakName) {
  PoolOwner<CHAR16> Name = Allocate<CHAR16>(PATH_BUFFER_BYTES);
  if (Name) FormatToBuffer(Name.Get(), PATH_FORMAT_CAPACITY, u"%a%s", PakName, VERSION_FILE_EXTENSION);
  return Name;
}
