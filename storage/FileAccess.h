// Opening files by formatted path and reading whole files into pool memory.
// Nothing here prints; callers word their own failures.
#pragma once

#include "firmware/EfiDriverLib.h"

constexpr UINT64 OPEN_MODE_READ = EFI_FILE_MODE_READ;
constexpr UINT64 OPEN_MODE_READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 OPEN_MODE_CREATE = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Paths are formatted into this many bytes of a larger pool buffer: at most
// 511 characters and the terminator.
constexpr UINTN PATH_BUFFER_BYTES = 2050;
constexpr UINTN PATH_FORMAT_CAPACITY = 1024;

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
// A pool buffer of the file size + 1 bytes holding the whole file from its
// current position; the last byte is left unwritten for a terminator.
EFI_STATUS ReadFileToBuffer(EFI_FILE_HANDLE File, VOID **Buffer, UINT64 *Size);
