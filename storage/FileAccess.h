// Opening files by formatted path and reading whole files into pool memory.
// Nothing here prints; callers word their own failures.
#pragma once

#include "firmware/EfiDriverLib.h"
#include "firmware/Owners.h"

constexpr UINT64 OPEN_MODE_READ = EFI_FILE_MODE_READ;
constexpr UINT64 OPEN_MODE_READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 OPEN_MODE_CREATE = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Paths are formatted into this many bytes of a larger pool buffer: at most
// 511 characters and the terminator.
constexpr UINTN PATH_BUFFER_BYTES = 2050;
constexpr UINTN PATH_FORMAT_CAPACITY = 1024;
constexpr UINTN PATH_MAX_CHARACTERS = PATH_FORMAT_CAPACITY / sizeof(CHAR16) - 1;
static_assert(PATH_MAX_CHARACTERS == 511);

// The largest pool buffer a size taken from a volume may ask for: a file's
// size (and its spare byte), a container's declared output. The device has
// 512 MiB, so the pool could never give more, and edk2 refuses it anyway;
// U-Boot answered AllocatePool(0xFFFFFFFF) with Success, so the product
// refuses such sizes itself, with the status edk2 gives: EFI_OUT_OF_RESOURCES.
constexpr UINT64 MAX_DATA_BUFFER_BYTES = 512ull << 20;

EFI_STATUS OpenFsPath(EFI_HANDLE Volume, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format, ...);
EFI_STATUS OpenFsPathDir(EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_HANDLE *NewHandle, const CHAR16 *Format, ...);
EFI_STATUS OpenVolumeRoot(EFI_HANDLE Volume, EFI_FILE_HANDLE *Root);
EFI_STATUS GetFileSize(EFI_FILE_HANDLE File, UINT64 *Size);
// The file's EFI_FILE_INFO in a pool buffer of the size the firmware asks for.
EFI_STATUS GetFileInfo(EFI_FILE_HANDLE File, EFI_FILE_INFO **Info);
// A pool buffer of the file size + 1 bytes holding the whole file from its
// current position; the last byte is left unwritten for a terminator.
EFI_STATUS ReadFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size);

// The same opens and read into an owner, which holds the handle or buffer
// only on success.
template <typename... Args>
EFI_STATUS OpenFsPath(EFI_HANDLE Volume, UINT64 OpenMode, UINT64 Attributes, FileOwner &File, const CHAR16 *Format, Args... Values) {
  return Receive(File, [&](EFI_FILE_HANDLE *Slot) { return OpenFsPath(Volume, OpenMode, Attributes, Slot, Format, Values...); });
}
template <typename... Args>
EFI_STATUS OpenFsPathDir(EFI_FILE_HANDLE Directory, UINT64 OpenMode, UINT64 Attributes, FileOwner &File, const CHAR16 *Format,
                         Args... Values) {
  return Receive(File, [&](EFI_FILE_HANDLE *Slot) { return OpenFsPathDir(Directory, OpenMode, Attributes, Slot, Format, Values...); });
}
inline EFI_STATUS GetFileInfo(EFI_FILE_HANDLE File, PoolOwner<EFI_FILE_INFO> &Info) {
  return Receive(Info, [&](VOID **Slot) {
    EFI_FILE_INFO *Got = nullptr;
    EFI_STATUS Status = GetFileInfo(File, &Got);
    *Slot = Got;
    return Status;
  });
}
template <typename T>
EFI_STATUS ReadFileToBuffer(EFI_FILE_HANDLE File, PoolOwner<T> &Buffer, UINT64 *Size) {
  return Receive(Buffer, [&](VOID **Slot) { return ReadFileToBuffer(File, Slot, Size); });
}

// What both whole-file reads start with: the size (one that cannot fit in 32
// bits with the spare byte is EFI_OUT_OF_RESOURCES), a buffer of the size + 1
// bytes, and one Read from the current position. Count is what Read
// delivered, which may fall short of Size; the fields are set on success.
struct WHOLE_FILE {
  PoolOwner<UINT8> Data;
  UINT64 Size = 0;
  UINTN Count = 0;
};
EFI_STATUS ReadWholeFile(EFI_FILE_HANDLE File, WHOLE_FILE &Whole);
