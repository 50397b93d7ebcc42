#include "repository/PackageList.h"

#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"

namespace {

constexpr CHAR8 LF = 0x0A;
constexpr CHAR8 CR = 0x0D;

bool IsSeparator(CHAR8 C) { return C == '\\' || C == '/'; }

// Reads the list number from "Repository\current".
EFI_STATUS ReadListNumber(EFI_HANDLE Volume, UINT64 *Number) {
  FileOwner Current;
  EFI_STATUS Status = OpenFsPath(Volume, OPEN_MODE_READ, 0, Current, u"%s\\%s", REPOSITORY_DIR, CURRENT_LIST_FILE);
  if (EFI_ERROR(Status)) return Status;
  UINT8 Bytes[CURRENT_LIST_BYTES];
  UINTN Count = sizeof(Bytes);
  Status = Current->Read(Current.Get(), &Count, Bytes);
  if (EFI_ERROR(Status)) return Status;
  // Fewer bytes would leave part of the number unread; picking a list from
  // them could install the wrong one, and EFI_NOT_FOUND would pass for
  // "nothing to install". A malformed repository file is a corrupt volume.
  if (Count < sizeof(Bytes)) return EFI_VOLUME_CORRUPTED;
  UINT64 Value = 0;
  for (UINTN I = sizeof(Bytes); I > 0; I--) Value = (Value << 8) | Bytes[I - 1];
  *Number = Value;
  return EFI_SUCCESS;
}

// One string per line is at most one per byte plus the empty-file slot, so
// this can only overflow the 32-bit allocation size, never the count.
UINTN CountSlots(const CHAR8 *Text, UINTN Size) {
  UINTN Slots = 1;
  for (UINTN I = 0; I + 1 < Size; I++) {
    if (Text[I] == LF || (Text[I] == CR && Text[I + 1] != LF)) Slots++;
  }
  return Slots;
}

// Copies the NUL-terminated string at Start into a pool block of its own.
CHAR8 *CopyLine(const CHAR8 *Start) {
  UINTN Bytes = AsciiStrLen(Start) + 1;
  CHAR8 *Line = (CHAR8 *)AllocatePool(Bytes);
  if (Line != nullptr) CopyMem(Line, Start, Bytes);
  return Line;
}

}  // namespace

EFI_STATUS ReadPackageList(EFI_HANDLE Volume, UINTN *LineCount, CHAR8 ***Lines) {
  UINT64 Number = 0;
  EFI_STATUS Status = ReadListNumber(Volume, &Number);
  if (EFI_ERROR(Status)) return Status;

  // An unsigned 64-bit number: a list number with bit 63 set is printed as
  // its full decimal value, like any other.
  FileOwner ListFile;
  Status = OpenFsPath(Volume, OPEN_MODE_READ, 0, ListFile, u"%s\\%ld\\%s", REPOSITORY_DIR, Number, PACKAGE_LIST_FILE);
  if (EFI_ERROR(Status)) return Status;
  PoolOwner<CHAR8> Text;
  UINT64 FileSize = 0;
  Status = ReadFileToBuffer(ListFile.Get(), Text, &FileSize);
  if (EFI_ERROR(Status)) return Status;
  ListFile.Close();
  UINTN Size = (UINTN)FileSize;  // below 4 GiB: ReadFileToBuffer refuses larger files
  CHAR8 *Buffer = Text.Get();

  UINTN Slots = CountSlots(Buffer, Size);
  if (Slots > ~(UINTN)0 / sizeof(CHAR8 *)) return EFI_OUT_OF_RESOURCES;
  PoolOwner<CHAR8 *> Array = Allocate<CHAR8 *>(Slots * sizeof(CHAR8 *));
  if (!Array) return EFI_OUT_OF_RESOURCES;
  CHAR8 **Slot = Array.Get();
  Slot[0] = nullptr;  // all an empty file's array ever holds

  UINTN Count = 0;
  UINTN Start = 0;
  bool Failed = false;
  for (UINTN I = 0; I < Size && !Failed; I++) {
    if (I > 0 && Buffer[I] == LF && Buffer[I - 1] == CR) {
      Buffer[I - 1] = 0;
      Buffer[I] = 0;
    } else if (Buffer[I] == LF) {
      Buffer[I] = 0;
    } else if (Buffer[I] == CR && I + 1 < Size && Buffer[I + 1] != LF) {
      Buffer[I] = 0;
    } else {
      continue;
    }
    Slot[Count] = CopyLine(Buffer + Start);
    if (Slot[Count] == nullptr) {
      Failed = true;
    } else {
      Count++;
      Start = I + 1;
    }
  }
  if (!Failed && Start < Size) {
    Buffer[Size] = 0;  // the spare byte after the file's data
    Slot[Count] = CopyLine(Buffer + Start);
    if (Slot[Count] == nullptr) {
      Failed = true;
    } else {
      Count++;
    }
  }
  if (Failed) {
    // Never handed out, so they would be lost.
    FreePackageList(Count, Array.Release());
    return EFI_OUT_OF_RESOURCES;
  }

  *LineCount = Count;
  *Lines = Array.Release();
  return EFI_SUCCESS;
}

VOID FreePackageList(UINTN LineCount, CHAR8 **Lines) {
  if (Lines == nullptr) return;
  for (UINTN I = 0; I < LineCount; I++) FreePool(Lines[I]);
  FreePool(Lines);
}

// The firmware strips leading blanks and trailing dots and blanks from each
// name, so a component of two dots or more with nothing but blanks around them
// may be taken for "..". No real directory has such a name. Nested paths, "."
// and empty components (separators collapse) cannot climb and stay allowed.
EFI_STATUS CheckPackageLine(const CHAR8 *Line) {
  UINTN Dots = 0;
  bool DotsAndBlanksOnly = true;
  for (const CHAR8 *P = Line;; P++) {
    if (*P == 0 || IsSeparator(*P)) {
      if (DotsAndBlanksOnly && Dots >= 2) return EFI_INVALID_PARAMETER;
      if (*P == 0) return EFI_SUCCESS;
      Dots = 0;
      DotsAndBlanksOnly = true;
    } else if (*P == '.') {
      Dots++;
    } else if (*P != ' ') {
      DotsAndBlanksOnly = false;
    }
  }
}
