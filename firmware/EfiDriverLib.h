// The driver library every other part calls: table pointers, output,
// formatting, pool and device-path helpers.
#pragma once

#include <stdarg.h>

#include "firmware/Efi.h"

extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

EFI_STATUS EfiInitializeDriverLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Formats into Buffer (capacity in bytes; at most Capacity / 2 - 1 characters
// and always a terminator). Returns the number of characters written.
UINTN FormatToBuffer(CHAR16 *Buffer, UINTN Capacity, const CHAR16 *Format, ...);
UINTN FormatToBufferV(CHAR16 *Buffer, UINTN Capacity, const CHAR16 *Format, va_list Args);

VOID ConsolePrint(const CHAR16 *Format, ...);
VOID ConsolePrintAscii(const CHAR8 *Format, ...);
VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);

// The status text that %r prints, or NULL for a status the table lacks.
const CHAR8 *StatusText(EFI_STATUS Status);
// The reverse of StatusText: FALSE, and *Status untouched, for a text the
// table lacks.
BOOLEAN StatusFromText(const CHAR8 *Text, EFI_STATUS *Status);

// Pool memory (EfiBootServicesData); NULL when the pool is exhausted.
VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID FreePool(VOID *Buffer);

VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value);
// 0 when the Length bytes are equal.
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
// 0 only for two identical strings.
INTN StrCmp(const CHAR16 *A, const CHAR16 *B);
UINTN StrLen(const CHAR16 *S);
UINTN AsciiStrLen(const CHAR8 *S);
INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B);

// Device paths.
inline UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINTN)Node->Length[0] | ((UINTN)Node->Length[1] << 8);
}
inline bool IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (Node->Type & 0x7F) == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
inline EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + DevicePathNodeLength(Node));
}
// Bytes up to the end node, plus the end node's 4; 0 for NULL.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A pool copy including the end node; NULL for NULL or an exhausted pool.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
