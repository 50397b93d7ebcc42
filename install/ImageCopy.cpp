#include "install/ImageCopy.h"

#include "install/Destination.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"

namespace {

struct Extension {
  const CHAR16 *Text;
  UINTN Length;
};

constexpr UINTN COMPRESSED_EXTENSION_LENGTH = sizeof(COMPRESSED_EXTENSION) / sizeof(CHAR16) - 1;

// In the order they are tried.
constexpr Extension IMAGE_EXTENSIONS[] = {
    {BIN_EXTENSION, sizeof(BIN_EXTENSION) / sizeof(CHAR16) - 1},
    {DLL_EXTENSION, sizeof(DLL_EXTENSION) / sizeof(CHAR16) - 1},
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

// The driver drops trailing dots and blanks, so "core.ver .lz" would write
// core.ver as well; any case of the extension is the same file.
bool EndsInVersionExtension(const CHAR16 *Name, UINTN Count) {
  while (Count > 0 && (Name[Count - 1] == u'.' || Name[Count - 1] == u' ')) Count--;
  constexpr UINTN EXTENSION_LENGTH = sizeof(VERSION_FILE_EXTENSION) / sizeof(CHAR16) - 1;
  if (Count < EXTENSION_LENGTH) return false;
  for (UINTN I = 0; I < EXTENSION_LENGTH; I++) {
    CHAR16 C = Name[Count - EXTENSION_LENGTH + I];
    if (C >= u'A' && C <= u'Z') C = (CHAR16)(C + 32);
    if (C != VERSION_FILE_EXTENSION[I]) return false;
  }
  return true;
}

// Removes an existing destination so that no tail of a longer old file
// survives: the create that follows would open a file left in place and write
// over its start only. Only a missing file is nothing to remove; any other
// failure, and a Delete that leaves the file (a warning), fail the copy.
// The caller words the message; DeleteFailed tells it which call failed.
EFI_STATUS RemoveExisting(EFI_FILE_HANDLE DestDir, const CHAR16 *Name, bool &DeleteFailed, PoolOwner<EFI_FILE_INFO> &Reached) {
  DeleteFailed = false;
  FileOwner Old;
  EFI_STATUS Status = OpenFsPathDir(DestDir, OPEN_MODE_READ_WRITE, 0, Old, u"%s", Name);
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  // What the open reached must be the file of that name, not another pak's
  // image that answers to it by its short name.
  Status = CheckReachedName(DestDir, Old.Get(), Name, Reached);
  if (EFI_ERROR(Status)) return Status;
  Status = Old.Delete();
  if (Status == EFI_SUCCESS) return EFI_SUCCESS;
  DeleteFailed = true;
  return Status;
}

// The status a removal that failed ends the copy with: a warning from Delete
// still leaves the old file in place.
EFI_STATUS AsFailure(EFI_STATUS Status) { return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED; }

// How one kind of copy reads its source and words its messages: the plain
// copy on the console, the compressed one on the debug channel, where a
// failed write also reports the byte counts (Required, Completed, status) and
// the write is announced (source, destination, size).
struct COPY_KIND {
  EFI_STATUS (*Read)(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size);
  bool OnDebugChannel;
  const CHAR8 *OpenFailed;
  const CHAR8 *ReadFailed;
  const CHAR8 *DeleteFailed;
  const CHAR8 *WriteFailed;
  const CHAR8 *Writing;  // NULL: not announced
  const CHAR8 *NoDestination;  // the name, the status
  const CHAR8 *ShortNameClash;  // the name, the file it reached, the status
  const CHAR8 *ShortNameClashUnnamed;  // the name, the status: the firmware names the file as it was opened
};

constexpr COPY_KIND PLAIN_COPY = {
    ReadFileToBuffer,
    false,
    "ZelMark: CopyFile: OpenFsPathDir: %r\n",
    "ZelMark: CopyFile: ReadFileIntoBuffer: %r\n",
    "ZelMark: CopyFile: DstFile->Delete: %r\n",
    "ZelMark: CopyFile: DstFile->Write: %r\n",
    nullptr,
    "ZelMark: CopyFile: No valid destination name for %s: %r\n",
    "ZelMark: CopyFile: %s names %s by its short name: %r\n",
    "ZelMark: CopyFile: %s names another file by its short name: %r\n",
};

constexpr COPY_KIND COMPRESSED_COPY = {
    ReadAndDecompressFileToBuffer,
    true,
    "ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: %r\n",
    "ZelmarkInstaller: CopyCompressedFile: ReadFileToBuffer: %r\n",
    "ZelmarkInstaller: CopyCompressedFile: DestFile->Delete: %r\n",
    "ZelmarkInstaller: CopyCompressedFile: Unable to complete write: Required:%d Completed:%d Write returned with Status: %r\n",
    "ZelmarkInstaller: CompressedFile:%S -> DestFile:%S UncompressedSize=%X Expected DestFileSize\n",
    "ZelmarkInstaller: CopyCompressedFile: No valid destination name for %S: %r\n",
    "ZelmarkInstaller: CopyCompressedFile: %S names %S by its short name: %r\n",
    "ZelmarkInstaller: CopyCompressedFile: %S names another file by its short name: %r\n",
};

VOID Report(const COPY_KIND &Kind, const CHAR8 *Text, EFI_STATUS Status) {
  if (Kind.OnDebugChannel) {
    DebugPrint(DEBUG_ERROR, Text, Status);
  } else {
    ConsolePrintAscii(Text, Status);
  }
}

VOID ReportNamed(const COPY_KIND &Kind, const CHAR8 *Text, const CHAR16 *Name, const CHAR16 *Other, EFI_STATUS Status) {
  if (Kind.OnDebugChannel) {
    if (Other == nullptr) {
      DebugPrint(DEBUG_ERROR, Text, Name, Status);
    } else {
      DebugPrint(DEBUG_ERROR, Text, Name, Other, Status);
    }
  } else if (Other == nullptr) {
    ConsolePrintAscii(Text, Name, Status);
  } else {
    ConsolePrintAscii(Text, Name, Other, Status);
  }
}

// A name that reached another file: U-Boot reports that file by the name it
// was opened with, which names nothing new.
VOID ReportClash(const COPY_KIND &Kind, const CHAR16 *Name, const EFI_FILE_INFO *Reached, EFI_STATUS Status) {
  if (SameFatName(Name, Reached->FileName)) {
    ReportNamed(Kind, Kind.ShortNameClashUnnamed, Name, nullptr, Status);
  } else {
    ReportNamed(Kind, Kind.ShortNameClash, Name, Reached->FileName, Status);
  }
}

// The destination rule for a name of a known kind: the name, less ".lz" for
// a compressed image, must name a file of at most DESTINATION_NAME_MAX
// characters that is not a version file. Dest may be NULL.
EFI_STATUS DestinationOf(const CHAR16 *SourceName, IMAGE_KIND Kind, CHAR16 *Dest, DESTINATION_FAULT *Fault = nullptr) {
  DESTINATION_FAULT Unused;
  DESTINATION_FAULT &Why = Fault != nullptr ? *Fault : Unused;
  Why = DESTINATION_NO_NAME;
  if (SourceName == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Length = StrLen(SourceName);
  if (Kind == IMAGE_COMPRESSED) {
    if (!IsCompressedFile(SourceName)) return EFI_INVALID_PARAMETER;
    Length -= COMPRESSED_EXTENSION_LENGTH;
  }
  if (Length > DESTINATION_NAME_MAX) Why = DESTINATION_TOO_LONG;
  else if (!NamesAFile(SourceName, Length)) Why = DESTINATION_NO_NAME;
  else if (EndsInVersionExtension(SourceName, Length)) Why = DESTINATION_VERSION_FILE;
  else Why = DESTINATION_USABLE;
  if (Why != DESTINATION_USABLE) return EFI_INVALID_PARAMETER;
  if (Dest != nullptr) {
    CopyMem(Dest, SourceName, Length * sizeof(CHAR16));
    Dest[Length] = 0;
  }
  return EFI_SUCCESS;
}

// Refuses, with the kind's message, a name without a valid destination.
EFI_STATUS JudgeName(const COPY_KIND &Kind, const CHAR16 *FileName, IMAGE_KIND Is) {
  EFI_STATUS Status = DestinationOf(FileName, Is, nullptr);
  if (EFI_ERROR(Status)) ReportNamed(Kind, Kind.NoDestination, FileName != nullptr ? FileName : u"", nullptr, Status);
  return Status;
}

// Reads the whole source file; it is closed again before anything is written.
EFI_STATUS ReadSource(const COPY_KIND &Kind, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName, PoolOwner<UINT8> &Content,
                      UINT64 *Size) {
  FileOwner Source;
  EFI_STATUS Status = OpenFsPathDir(SourceDir, OPEN_MODE_READ, 0, Source, u"%s", FileName);
  if (EFI_ERROR(Status)) {
    Report(Kind, Kind.OpenFailed, Status);
    return Status;
  }
  Status = Receive(Content, [&](VOID **Slot) { return Kind.Read(Source.Get(), Slot, Size); });
  if (EFI_ERROR(Status)) Report(Kind, Kind.ReadFailed, Status);
  return Status;
}

// Replaces DestName in DestDir with the Size bytes of Content, read from
// FileName.
EFI_STATUS WriteDestination(const COPY_KIND &Kind, EFI_FILE_HANDLE DestDir, const CHAR16 *FileName, const CHAR16 *DestName,
                            const PoolOwner<UINT8> &Content, UINT64 Size) {
  bool DeleteFailed = false;
  PoolOwner<EFI_FILE_INFO> Reached;
  EFI_STATUS Status = RemoveExisting(DestDir, DestName, DeleteFailed, Reached);
  if (Status != EFI_SUCCESS) {
    if (Reached) {
      ReportClash(Kind, DestName, Reached.Get(), Status);
    } else {
      Report(Kind, DeleteFailed ? Kind.DeleteFailed : Kind.OpenFailed, Status);
    }
    return AsFailure(Status);
  }
  FileOwner Dest;
  Status = OpenFsPathDir(DestDir, OPEN_MODE_CREATE, 0, Dest, u"%s", DestName);
  if (EFI_ERROR(Status)) {
    Report(Kind, Kind.OpenFailed, Status);
    return Status;
  }
  // The create resolves the name as the removal's open did; checked again
  // all the same before a byte is written.
  Status = CheckReachedName(DestDir, Dest.Get(), DestName, Reached);
  if (EFI_ERROR(Status)) {
    if (Reached) {
      ReportClash(Kind, DestName, Reached.Get(), Status);
    } else {
      Report(Kind, Kind.OpenFailed, Status);
    }
    return Status;
  }

  // Both reads refuse sizes that do not fit in 32 bits.
  UINTN Required = (UINTN)Size;
  if (Kind.Writing != nullptr) DebugPrint(DEBUG_INFO, Kind.Writing, FileName, DestName, Required);
  UINTN Count = Required;
  // An empty image has no buffer; U-Boot refuses a NULL one even for 0 bytes.
  UINT8 Nothing = 0;
  Status = Dest->Write(Dest.Get(), &Count, Content ? Content.Get() : &Nothing);
  if (EFI_ERROR(Status)) {
    if (Kind.OnDebugChannel) {
      DebugPrint(DEBUG_ERROR, Kind.WriteFailed, Required, Count, Status);
    } else {
      ConsolePrintAscii(Kind.WriteFailed, Status);
    }
    return Status;
  }
  // A short write would leave a truncated image behind a version file.
  if (Count != Required) return EFI_DEVICE_ERROR;
  Dest.Close();
  return Status;
}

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

EFI_STATUS GetImageDestination(const CHAR16 *SourceName, CHAR16 *Dest, IMAGE_KIND *Kind, DESTINATION_FAULT *Fault) {
  if (Fault != nullptr) *Fault = DESTINATION_USABLE;
  if (!IsImageFile(SourceName)) return EFI_NOT_FOUND;
  IMAGE_KIND Is = IsCompressedFile(SourceName) ? IMAGE_COMPRESSED : IMAGE_PLAIN;
  EFI_STATUS Status = DestinationOf(SourceName, Is, Dest, Fault);
  if (EFI_ERROR(Status)) return Status;
  if (Kind != nullptr) *Kind = Is;
  return EFI_SUCCESS;
}

namespace {

// Every image's old destination removed, and the product directory flushed,
// before any image is written. A power cut inside a delete can leave the
// entry with its clusters already freed; removed again here, the entry goes
// before a new image takes those clusters, where a later delete of it would
// free them under that image. A removal that fails is left to the image's own
// copy, which meets it again and reports it in its place.
EFI_STATUS RemoveOldDestinations(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir) {
  PoolOwner<UINT8> Buffer = Allocate<UINT8>(DIRECTORY_ENTRY_BUFFER_BYTES);
  PoolOwner<CHAR16> Dest = Allocate<CHAR16>(DESTINATION_NAME_BUFFER_BYTES);
  if (!Buffer || !Dest) return EFI_OUT_OF_RESOURCES;
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *)Buffer.Get();
  CHAR16 *Name = (CHAR16 *)(Buffer.Get() + SIZE_OF_EFI_FILE_INFO);
  FileOwner Listing;  // a handle of its own: the copy reads SourceDir from where it stands
  EFI_STATUS Status = OpenFile(SourceDir, Listing, u".", OPEN_MODE_READ, 0);
  for (;;) {
    UINTN Size = DIRECTORY_ENTRY_BUFFER_BYTES;
    if (!EFI_ERROR(Status)) Status = Listing->Read(Listing.Get(), &Size, Entry);
    if (EFI_ERROR(Status)) {
      ConsolePrintAscii("ZelMark: CopyImageFiles: SourceDir->Read: %r\n", Status);
      return Status;
    }
    if (Size == 0) break;
    if ((Entry->Attribute & EFI_FILE_DIRECTORY) != 0) continue;
    Name[FILE_NAME_SLOTS - 1] = 0;
    if (GetImageDestination(Name, Dest.Get(), nullptr) != EFI_SUCCESS) continue;
    bool DeleteFailed = false;
    PoolOwner<EFI_FILE_INFO> Reached;
    RemoveExisting(DestDir, Dest.Get(), DeleteFailed, Reached);
  }
  // The entries go to the disk now; a failed flush leaves them to the
  // driver's own time, as before.
  DestDir->Flush(DestDir);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CopyImageFiles(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, UINTN *Tried) {
  UINTN Unused = 0;
  UINTN &Began = Tried != nullptr ? *Tried : Unused;
  Began = 0;
  EFI_STATUS Removed = RemoveOldDestinations(DestDir, SourceDir);
  if (EFI_ERROR(Removed)) return Removed;
  PoolOwner<UINT8> Buffer = Allocate<UINT8>(DIRECTORY_ENTRY_BUFFER_BYTES);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *)Buffer.Get();
  CHAR16 *Name = (CHAR16 *)(Buffer.Get() + SIZE_OF_EFI_FILE_INFO);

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
    // A bad destination name is an image all the same: its copy refuses it.
    if (GetImageDestination(Name, nullptr, nullptr) == EFI_NOT_FOUND) continue;

    ConsolePrintAscii("Processing %s\n", Name);
    Began++;
    Status = IsCompressedFile(Name) ? CopyCompressedFile(DestDir, SourceDir, Name) : CopyFile(DestDir, SourceDir, Name);
    if (EFI_ERROR(Status)) {
      ConsolePrintAscii("ZelMark: CopyImageFiles: CopyFile: %r\n", Status);
      return Status;
    }
  }
}

EFI_STATUS CopyFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName) {
  EFI_STATUS Status = JudgeName(PLAIN_COPY, FileName, IMAGE_PLAIN);
  if (EFI_ERROR(Status)) return Status;
  PoolOwner<UINT8> Content;
  UINT64 Size = 0;
  Status = ReadSource(PLAIN_COPY, SourceDir, FileName, Content, &Size);
  if (EFI_ERROR(Status)) return Status;
  return WriteDestination(PLAIN_COPY, DestDir, FileName, FileName, Content, Size);
}

EFI_STATUS CopyCompressedFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName) {
  // Judged before anything is read: an empty, cut or forged name would write
  // a file the pak does not have, and then its version file.
  EFI_STATUS Status = JudgeName(COMPRESSED_COPY, FileName, IMAGE_COMPRESSED);
  if (EFI_ERROR(Status)) return Status;

  // A container that declares 0 bytes succeeds with no content and size 0.
  PoolOwner<UINT8> Content;
  UINT64 Size = 0;
  Status = ReadSource(COMPRESSED_COPY, SourceDir, FileName, Content, &Size);
  if (EFI_ERROR(Status)) return Status;

  PoolOwner<CHAR16> DestName = AllocateZero<CHAR16>(DESTINATION_NAME_BUFFER_BYTES);
  if (!DestName) return EFI_OUT_OF_RESOURCES;
  Status = DestinationOf(FileName, IMAGE_COMPRESSED, DestName.Get());
  if (EFI_ERROR(Status)) return Status;  // judged above already
  return WriteDestination(COMPRESSED_COPY, DestDir, FileName, DestName.Get(), Content, Size);
}
