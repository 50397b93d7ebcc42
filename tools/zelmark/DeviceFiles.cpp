/*
 * Reads files and lists directories on a volume through the EFI file protocol, and converts text
 * between 16-bit characters and UTF-8. Paths go in as 16-bit strings, and results come back in
 * standard containers, copied out of the pool buffers. Failures are reported as an EFI_STATUS, not
 * thrown.
 */
#include "tools/zelmark/DeviceFiles.h"

#include "firmware/Owners.h"
#include "install/ImageCopy.h"
#include "storage/FileAccess.h"

namespace zelmark {

namespace {

// Asks twice: the call with size 0 must fail with EFI_BUFFER_TOO_SMALL and set Size, the second
// fills the buffer. Any other outcome counts as not a directory.
bool IsDirectory(EFI_FILE_HANDLE File) {
  UINTN Size = 0;
  if (File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return false;
  PoolOwner<EFI_FILE_INFO> Info = Allocate<EFI_FILE_INFO>(Size);
  if (!Info || EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.Get()))) return false;
  return (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

}  // namespace

// Opened tells a failed open from a failed read, as Status holds whichever came last. Directories
// go through the read too.
DeviceFile ReadDeviceFile(EFI_HANDLE Volume, const std::u16string &Path) {
  DeviceFile Out;
  FileOwner File;
  // The path is an argument, never a format: it may hold '%'.
  Out.Status = OpenFsPath(Volume, OPEN_MODE_READ, 0, File, u"%s", reinterpret_cast<const CHAR16 *>(Path.c_str()));
  if (EFI_ERROR(Out.Status)) return Out;
  Out.Opened = true;
  Out.IsDir = IsDirectory(File.Get());
  PoolOwner<UINT8> Data;
  UINT64 Size = 0;
  Out.Status = ReadFileToBuffer(File.Get(), Data, &Size);
  if (!EFI_ERROR(Out.Status) && Size > 0) Out.Data.assign(Data.Get(), Data.Get() + Size);
  return Out;
}

// Entries are appended to Out, and those gathered before an error stay there.
EFI_STATUS ListDeviceDir(EFI_HANDLE Volume, const std::u16string &Path, std::vector<DeviceEntry> &Out) {
  FileOwner Dir;
  EFI_STATUS Status =
      OpenFsPath(Volume, OPEN_MODE_READ, EFI_FILE_DIRECTORY, Dir, u"%s", reinterpret_cast<const CHAR16 *>(Path.c_str()));
  if (EFI_ERROR(Status)) return Status;
  PoolOwner<UINT8> Buffer = Allocate<UINT8>(DIRECTORY_ENTRY_BUFFER_BYTES);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  for (;;) {
    // Reset every time, because Read overwrites it with the length of the entry it returned.
    UINTN Size = DIRECTORY_ENTRY_BUFFER_BYTES;
    Status = Dir->Read(Dir.Get(), &Size, Buffer.Get());
    if (EFI_ERROR(Status)) return Status;
    // A successful read of 0 bytes marks the end of the directory.
    if (Size == 0) return EFI_SUCCESS;
    const EFI_FILE_INFO *Info = reinterpret_cast<const EFI_FILE_INFO *>(Buffer.Get());
    DeviceEntry E;
    E.Name = reinterpret_cast<const char16_t *>(Info->FileName);
    E.IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    E.Size = Info->FileSize;
    if (E.Name != u"." && E.Name != u"..") Out.push_back(E);
  }
}

// Each unit is encoded alone: 0xE9 becomes C3 A9.
std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C < 0x80) {
      Out += char(C);
    } else if (C < 0x800) {
      Out += char(0xC0 | (C >> 6));
      Out += char(0x80 | (C & 0x3F));
    } else {
      Out += char(0xE0 | (C >> 12));
      Out += char(0x80 | ((C >> 6) & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// Reverses Utf8: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The length tests send a sequence cut off by
// the end of the text to the last branch.
std::u16string Ucs2(const std::string &Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x80) {
      Out += char16_t(C), I += 1;
    } else if ((C & 0xE0) == 0xC0 && I + 1 < Text.size()) {
      Out += char16_t(((C & 0x1F) << 6) | (Text[I + 1] & 0x3F)), I += 2;
    } else if ((C & 0xF0) == 0xE0 && I + 2 < Text.size()) {
      Out += char16_t(((C & 0x0F) << 12) | ((Text[I + 1] & 0x3F) << 6) | (Text[I + 2] & 0x3F)), I += 3;
    } else {
      Out += char16_t(C), I += 1;  // a byte that starts no sequence, as Latin-1
    }
  }
  return Out;
}

}  // namespace zelmark
