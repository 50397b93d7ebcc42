#include "install/ImageCopy.h"

#include "firmware/Owners.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"

namespace {

struct Extension {
  const CHAR16 *Text;
  UINTN Length;
};

constexpr UINTN Length(const CHAR16 *S) {
  UINTN N = 0;
  while (S[N] != 0) N++;
  return N;
}

constexpr CHAR16 COMPRESSED_EXTENSION[] = u".lz";
constexpr UINTN COMPRESSED_EXTENSION_LENGTH = Length(COMPRESSED_EXTENSION);

// In the order they are tried.
constexpr Extension IMAGE_EXTENSIONS[] = {
    {u".bin", Length(u".bin")},
    {u".dll", Length(u".dll")},
    {COMPRESSED_EXTENSION, COMPRESSED_EXTENSION_LENGTH},
};
static_assert(COMPRESSED_EXTENSION_LENGTH == 3);

constexpr UINTN FILE_NAME_SLOTS = (DIRECTORY_ENTRY_BUFFER_BYTES - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
static_assert(FILE_NAME_SLOTS == 516);

bool EndsWith(const CHAR16 *Name, UINTN NameLength, const Extension &Ext) {
  return Ext.Length <= NameLength && CompareMem(Name + NameLength - Ext.Length, Ext.Text, Ext.Length * sizeof(CHAR16)) == 0;
}

// The firmware strips dots and blanks at the ends of a name, so a name made of
// nothing else names no file: it is empty, invalid, or "." or "..", which
// would open the product directory or its parent in place of a file.
bool NamesAFile(const CHAR16 *Name, UINTN Count) {
  for (UINTN I = 0; I < Count; I++) {
    if (Name[I] != u'.' && Name[I] != u' ') return true;
  }
  return false;
}

// Removes an existing destination so that no tail of a longer old file
// survives: the create that follows would open a file left in place and write
// over its start only. Only a missing file is nothing to remove; any other
// failure, and a Delete that leaves the file (a warning), fail the copy.
// The caller words the message; DeleteFailed tells it which call failed.
EFI_STATUS RemoveExisting(EFI_FILE_HANDLE DestDir, const CHAR16 *Name, bool &DeleteFailed) {
  DeleteFailed = false;
  FileOwner Old;
  EFI_STATUS Status = OpenFsPathDir(DestDir, OPEN_MODE_READ_WRITE, 0, Old.Out(), u"%s", Name);
  if (EFI_ERROR(Status)) {
    Old.release();
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  Status = Old.Delete();
  if (Status == EFI_SUCCESS) return EFI_SUCCESS;
  DeleteFailed = true;
  return Status;
}

// The status a removal that failed ends the copy with: a warning from Delete
// still leaves the old file in place.
EFI_STATUS AsFailure(EFI_STATUS Status) { return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED; }

}  // namespace

BOOLEAN IsImageFile(const CHAR16 *FileName) {
  if (FileName == nullptr) return FALSE;
  UINTN NameLength = StrLen(FileName);
  for (const Extension &Ext : IMAGE_EXTENSIONS) {
    if (EndsWith(FileName, NameLength, Ext)) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsCompressedFile(const CHAR16 *FileName) {
  if (FileName == nullptr) return FALSE;
  return EndsWith(FileName, StrLen(FileName), {COMPRESSED_EXTENSION, COMPRESSED_EXTENSION_LENGTH}) ? TRUE : FALSE;
}

EFI_STATUS CopyImageFiles(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir) {
  PoolOwner<UINT8> Buffer((UINT8 *)AllocatePool(DIRECTORY_ENTRY_BUFFER_BYTES));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *)Buffer.get();
  CHAR16 *Name = (CHAR16 *)(Buffer.get() + SIZE_OF_EFI_FILE_INFO);

  for (;;) {
    UINTN Size = DIRECTORY_ENTRY_BUFFER_BYTES;
    EFI_STATUS Status = SourceDir->Read(SourceDir, &Size, Entry);
    if (EFI_ERROR(Status)) {
      ConsolePrintAscii("ZelMark: CopyImageFiles: SourceDir->Read: %r\n", Status);
      return Status;
    }
    if (Size == 0) return EFI_SUCCESS;  // past the last entry
    if ((Entry->Attribute & EFI_FILE_DIRECTORY) != 0) continue;
    // A name that fills the buffer ends at its last slot; nothing is read beyond it.
    Name[FILE_NAME_SLOTS - 1] = 0;
    if (!IsImageFile(Name)) continue;

    ConsolePrintAscii("Processing %s\n", Name);
    Status = IsCompressedFile(Name) ? CopyCompressedFile(DestDir, SourceDir, Name) : CopyFile(DestDir, SourceDir, Name);
    if (EFI_ERROR(Status)) {
      ConsolePrintAscii("ZelMark: CopyImageFiles: CopyFile: %r\n", Status);
      return Status;
    }
  }
}

EFI_STATUS CopyFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName) {
  PoolOwner<UINT8> Content;
  UINT64 Size = 0;
  {
    FileOwner Source;
    EFI_STATUS Status = OpenFsPathDir(SourceDir, OPEN_MODE_READ, 0, Source.Out(), u"%s", FileName);
    if (EFI_ERROR(Status)) {
      Source.release();
      ConsolePrintAscii("ZelMark: CopyFile: OpenFsPathDir: %r\n", Status);
      return Status;
    }
    Status = ReadFileToBuffer(Source.get(), Content.Out(), &Size);
    if (EFI_ERROR(Status)) {
      ConsolePrintAscii("ZelMark: CopyFile: ReadFileIntoBuffer: %r\n", Status);
      return Status;
    }
  }  // the source is closed once read

  bool DeleteFailed = false;
  EFI_STATUS Status = RemoveExisting(DestDir, FileName, DeleteFailed);
  if (Status != EFI_SUCCESS) {
    if (DeleteFailed) {
      ConsolePrintAscii("ZelMark: CopyFile: DstFile->Delete: %r\n", Status);
    } else {
      ConsolePrintAscii("ZelMark: CopyFile: OpenFsPathDir: %r\n", Status);
    }
    return AsFailure(Status);
  }
  FileOwner Dest;
  Status = OpenFsPathDir(DestDir, OPEN_MODE_CREATE, 0, Dest.Out(), u"%s", FileName);
  if (EFI_ERROR(Status)) {
    Dest.release();
    ConsolePrintAscii("ZelMark: CopyFile: OpenFsPathDir: %r\n", Status);
    return Status;
  }

  // ReadFileToBuffer refuses files whose size does not fit in 32 bits.
  UINTN Count = (UINTN)Size;
  Status = Dest->Write(Dest.get(), &Count, Content.get());
  if (EFI_ERROR(Status)) {
    ConsolePrintAscii("ZelMark: CopyFile: DstFile->Write: %r\n", Status);
    return Status;
  }
  if (Count != (UINTN)Size) return EFI_DEVICE_ERROR;
  Dest.Close();
  return Status;
}

EFI_STATUS CopyCompressedFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName) {
  // Judged before anything is read: an empty or cut name would write a file
  // the pak does not have, and then its version file.
  bool Valid = IsCompressedFile(FileName);
  UINTN DestLength = Valid ? StrLen(FileName) - COMPRESSED_EXTENSION_LENGTH : 0;
  if (!Valid || DestLength > DESTINATION_NAME_MAX || !NamesAFile(FileName, DestLength)) {
    DebugPrint(DEBUG_ERROR, "ZelmarkInstaller: CopyCompressedFile: No valid destination name for %S: %r\n", FileName,
               EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }

  PoolOwner<UINT8> Content;
  UINT64 Size = 0;
  {
    FileOwner Source;
    EFI_STATUS Status = OpenFsPathDir(SourceDir, OPEN_MODE_READ, 0, Source.Out(), u"%s", FileName);
    if (EFI_ERROR(Status)) {
      Source.release();
      DebugPrint(DEBUG_ERROR, "ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: %r\n", Status);
      return Status;
    }
    // A container that declares 0 bytes succeeds with no content and size 0.
    Status = ReadAndDecompressFileToBuffer(Source.get(), Content.Out(), &Size);
    if (EFI_ERROR(Status)) {
      DebugPrint(DEBUG_ERROR, "ZelmarkInstaller: CopyCompressedFile: ReadFileToBuffer: %r\n", Status);
      return Status;
    }
  }  // the source is closed once read

  PoolOwner<CHAR16> DestName((CHAR16 *)AllocateZeroPool(DESTINATION_NAME_BUFFER_BYTES));
  if (!DestName) return EFI_OUT_OF_RESOURCES;
  CopyMem(DestName.get(), FileName, DestLength * sizeof(CHAR16));  // the zero fill ends it

  bool DeleteFailed = false;
  EFI_STATUS Status = RemoveExisting(DestDir, DestName.get(), DeleteFailed);
  if (Status != EFI_SUCCESS) {
    if (DeleteFailed) {
      DebugPrint(DEBUG_ERROR, "ZelmarkInstaller: CopyCompressedFile: DestFile->Delete: %r\n", Status);
    } else {
      DebugPrint(DEBUG_ERROR, "ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: %r\n", Status);
    }
    return AsFailure(Status);
  }
  FileOwner Dest;
  Status = OpenFsPathDir(DestDir, OPEN_MODE_CREATE, 0, Dest.Out(), u"%s", DestName.get());
  if (EFI_ERROR(Status)) {
    Dest.release();
    DebugPrint(DEBUG_ERROR, "ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: %r\n", Status);
    return Status;
  }

  UINTN Required = (UINTN)Size;  // the decoder's output size is 32 bits
  DebugPrint(DEBUG_INFO, "ZelmarkInstaller: CompressedFile:%S -> DestFile:%S UncompressedSize=%X Expected DestFileSize\n",
             FileName, DestName.get(), Required);
  UINTN Count = Required;
  Status = Dest->Write(Dest.get(), &Count, Content.get());
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR,
               "ZelmarkInstaller: CopyCompressedFile: Unable to complete write: Required:%d Completed:%d Write returned "
               "with Status: %r\n",
               Required, Count, Status);
    return Status;
  }
  // A short write would leave a truncated image behind a version file.
  if (Count != Required) return EFI_DEVICE_ERROR;
  Dest.Close();
  return Status;
}
