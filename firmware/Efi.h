// Our own UEFI declarations, written from the published table layouts.
// UINTN has the architecture's width on the device: 32 bits on ARM32 and
// IA32, 64 on AArch64 and x64. The host build chooses it (ZELMARK_UINTN_BITS,
// 32 unless told otherwise, as the ARM32 device prints), so the simulator runs
// the product at either width. Pointers keep the width of the build.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Declares the binary interface to UEFI firmware: scalar types, status codes, protocol GUIDs,
// service tables and protocol structures. Control starts at EFI_SYSTEM_TABLE, whose BootServices
// turn handles and GUIDs into protocol interfaces; a file system interface then opens a root
// EFI_FILE_PROTOCOL, and that opens further files. Calls go through function pointers at fixed
// offsets, so member order and width are a contract, and the static_asserts stop the build when a
// checked one moves. UINTN and pointer width are separate choices on the host, which is why table
// layouts are checked in pointer units.
typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
#ifndef ZELMARK_UINTN_BITS
#ifdef ZELMARK_UEFI
// A width given on the command line wins even here, because of the outer ifndef; the device-only
// assertion below then rejects one that differs from the pointer width. Otherwise 4-byte pointers
// give 32 and 8-byte pointers give 64.
#define ZELMARK_UINTN_BITS (__SIZEOF_POINTER__ * 8)
#else
// With 64-bit host pointers this leaves UINTN narrower than size_t, so converting a size_t to
// UINTN drops the upper 32 bits: 0x100000010 becomes 0x10.
#define ZELMARK_UINTN_BITS 32
#endif
#endif
#if ZELMARK_UINTN_BITS == 64
typedef uint64_t UINTN;
typedef int64_t INTN;
#elif ZELMARK_UINTN_BITS == 32
typedef uint32_t UINTN;
typedef int32_t INTN;
#else
#error "ZELMARK_UINTN_BITS is 32 or 64"
#endif
// A byte, not a C++ bool: storing a masked flag such as 0x100 keeps the low 8 bits and gives 0, so
// compare with zero before storing.
typedef uint8_t BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
// Handles and events are both plain VOID pointers, so the compiler accepts one where the other is
// expected.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

// The device targets (*-windows-msvc) call as UEFI does by default: AAPCS on
// ARM, the Microsoft convention on x64, cdecl on IA32. On the host both sides
// are compiled alike.
#define EFIAPI
#define IN
#define OUT
#define OPTIONAL

static_assert(sizeof(UINTN) * 8 == ZELMARK_UINTN_BITS && sizeof(INTN) == sizeof(UINTN));
static_assert(sizeof(CHAR16) == 2 && sizeof(BOOLEAN) == 1);
#ifdef ZELMARK_UEFI
static_assert(sizeof(UINTN) == sizeof(VOID *), "on the device UINTN is as wide as a pointer");
#endif

// Another non-zero byte, such as 2, counts as true in a condition but does not equal TRUE, so test
// a BOOLEAN against FALSE or directly.
constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// The top bit of the width: 0x80000000 on 32 bits, 0x8000000000000000 on 64.
constexpr EFI_STATUS EFI_ERROR_BIT = (EFI_STATUS)1 << (ZELMARK_UINTN_BITS - 1);
// EncodeError(14) is 0x8000000E with a 32-bit UINTN and 0x800000000000000E with a 64-bit one, so a
// stored or printed error value depends on the width.
constexpr EFI_STATUS EncodeError(UINTN Code) { return EFI_ERROR_BIT | Code; }
// Looks at the top bit alone, so the warnings, 1 to 4, pass as non-errors. Code that must also
// notice a warning has to compare with EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// Every status the %r table names.
enum : EFI_STATUS {
  EFI_SUCCESS = 0,
  EFI_LOAD_ERROR = EncodeError(1),
  EFI_INVALID_PARAMETER = EncodeError(2),
  EFI_UNSUPPORTED = EncodeError(3),
  EFI_BAD_BUFFER_SIZE = EncodeError(4),
  EFI_BUFFER_TOO_SMALL = EncodeError(5),
  EFI_NOT_READY = EncodeError(6),
  EFI_DEVICE_ERROR = EncodeError(7),
  EFI_WRITE_PROTECTED = EncodeError(8),
  EFI_OUT_OF_RESOURCES = EncodeError(9),
  EFI_VOLUME_CORRUPTED = EncodeError(10),
  EFI_VOLUME_FULL = EncodeError(11),
  EFI_NO_MEDIA = EncodeError(12),
  EFI_MEDIA_CHANGED = EncodeError(13),
  EFI_NOT_FOUND = EncodeError(14),
  EFI_ACCESS_DENIED = EncodeError(15),
  EFI_NO_RESPONSE = EncodeError(16),
  EFI_NO_MAPPING = EncodeError(17),
  EFI_TIMEOUT = EncodeError(18),
  EFI_NOT_STARTED = EncodeError(19),
  EFI_ALREADY_STARTED = EncodeError(20),
  EFI_ABORTED = EncodeError(21),
  EFI_ICMP_ERROR = EncodeError(22),
  EFI_TFTP_ERROR = EncodeError(23),
  EFI_PROTOCOL_ERROR = EncodeError(24),
  // Warnings reuse the low numbers of errors without the top bit: 1 is this warning, while
  // EFI_LOAD_ERROR is the top bit plus 1. Stripping the top bit would make the two
  // indistinguishable.
  EFI_WARN_UNKNOWN_GLYPH = 1,
  EFI_WARN_DELETE_FAILURE = 2,
  EFI_WARN_WRITE_FAILURE = 3,
  EFI_WARN_BUFFER_TOO_SMALL = 4,
  EFI_CONNECTION_FIN = EncodeError(104),
  EFI_CONNECTION_RESET = EncodeError(105),
  EFI_CONNECTION_REFUSED = EncodeError(106),
};

// The fields fill 4 + 2 + 2 + 8 = 16 bytes with no padding, so two GUIDs can be compared bytewise.
// On a little-endian machine Data1 is stored low byte first: 0x5B1B31A1 lies in memory as A1 31 1B
// 5B.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Constant-initialised, so no constructor runs; not const because the
// firmware interfaces take EFI_GUID *.
inline EFI_GUID gEfiLoadedImageProtocolGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline EFI_GUID gEfiDevicePathProtocolGuid = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline EFI_GUID gEfiSimpleFileSystemProtocolGuid = {0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline EFI_GUID gEfiBlockIoProtocolGuid = {0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// This GUID and the next name record types for GetInfo and SetInfo, not interfaces found on a
// handle. They differ from the device path GUID only in the last digit of Data1.
inline EFI_GUID gEfiFileInfoGuid = {0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline EFI_GUID gEfiFileSystemInfoGuid = {0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
inline EFI_GUID gEfiDebugMaskProtocolGuid = {0x4C8A2451, 0xC207, 0x405B, {0x96, 0x94, 0x99, 0xEA, 0x13, 0x25, 0x13, 0x41}};
// Caller id and data type of a debug-code report.
inline EFI_GUID gEfiCallerIdGuid = {0xC9DCF469, 0xA7C4, 0x11D5, {0x87, 0xDA, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
inline EFI_GUID gEfiStatusCodeDataTypeDebugGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

// ---------------------------------------------------------------- tables

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  // The explicit 16 leaves 8 to 15 without names here. The members above count up from 0 by
  // position, so inserting one would change the values passed to the firmware.
  EfiMaxMemoryType = 16,
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && EfiBootServicesData == 4);

enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };

constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x1;
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x2;

// Common header of each node in a device path. Length is two separate bytes, low byte first, which
// keeps the alignment at 1 so that a node can start at any address. It counts the header too: a
// bare end node has 04 00. A walker steps by Length and must refuse values below 4, since 0 would
// never advance.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
// Ends one instance while another follows, whereas the 0xFF subtype ends the whole path. A walker
// that checks only the type would stop too early in a multi-instance path.
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// Four bytes of padding follow Type so that PhysicalStart lies at 8. Walk a memory map by the
// DescriptorSize that GetMemoryMap returns, not by sizeof, because firmware may use larger
// descriptors.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40 && offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// After the 24-byte header come 44 pointer-sized slots that the firmware fills by position.
// Inserting, removing or swapping a member makes later calls land in the wrong service.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);
  // Memory points to 64 bits at every width, so passing the address of a 32-bit pointer variable
  // would let the firmware write past it. It is also an input when Type asks for a maximum or an
  // exact address.
  EFI_STATUS(EFIAPI *AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS(EFIAPI *GetMemoryMap)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event);
  // TriggerTime counts units of 100 ns, so one second is 10,000,000; Stall below takes
  // microseconds, where one second is 1,000,000.
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  // Holds slot 17, between HandleProtocol at 16 and RegisterProtocolNotify at 18; without it the
  // later entries would shift by one pointer.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS(EFIAPI *LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  // DevicePath is both input and output: on success it is moved to the part of the path that did
  // not match. Pass a copy of the pointer if the start is still needed, for example to free it.
  EFI_STATUS(EFIAPI *LocateDevicePath)(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(EFI_GUID *Guid, VOID *Table);
  EFI_STATUS(EFIAPI *LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
  EFI_STATUS(EFIAPI *ConnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  // NoHandles counts handles, unlike the BufferSize of LocateHandle, which counts bytes. The
  // firmware allocates the array, and the caller releases it with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The arguments after Handle are pairs of GUID pointer and interface, ended by a null pointer.
  // End the list with a real pointer-typed null: a plain 0 is passed as an int, which is narrower
  // than a pointer on 64-bit builds.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
  EFI_STATUS(EFIAPI *CalculateCrc32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
  VOID(EFIAPI *CopyMem)(VOID *Destination, VOID *Source, UINTN Length);
  // Size comes before Value, the reverse of memset, and swapped integer arguments would still
  // compile.
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
};
// The unit of the layout checks below. It is taken from the pointer rather than UINTN, because a
// 64-bit host can run with a 32-bit UINTN.
constexpr size_t kPtr = sizeof(void *);
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * kPtr);
// The size check alone would miss two swapped entries, so chosen slots are pinned as well. Five
// pointers precede this one, which puts it at 24 + 20 = 44 with 4-byte pointers and 24 + 40 = 64
// with 8-byte ones.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 24 + 5 * kPtr);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 24 + 16 * kPtr);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 24 + 20 * kPtr);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 24 + 32 * kPtr);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 24 + 36 * kPtr);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 24 + 40 * kPtr);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 24 + 43 * kPtr);

// The runtime services are never called; only their table must be present.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *Services[14];
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * kPtr);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

// The firmware expects the interface pointer as an explicit first argument, as with the other
// protocols here, so a call has the form Out->OutputString(Out, Text).
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  EFI_STATUS(EFIAPI *SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  EFI_STATUS(EFIAPI *SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 10 * kPtr);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == kPtr);

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 16 + kPtr);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // With 8-byte pointers and a 32-bit UINTN this takes 4 bytes at offset 104 and 4 bytes of
  // padding follow, so ConfigurationTable stays at 112 and the 64-bit assertion holds at either
  // UINTN width.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
// The layouts of the 32-bit and the 64-bit devices (the host's pointers are
// 64-bit whatever its UINTN).
static_assert(kPtr != 4 || (sizeof(EFI_SYSTEM_TABLE) == 72 && offsetof(EFI_SYSTEM_TABLE, ConOut) == 44 &&
                            offsetof(EFI_SYSTEM_TABLE, BootServices) == 60 &&
                            offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68));
static_assert(kPtr != 8 || (sizeof(EFI_SYSTEM_TABLE) == 120 && offsetof(EFI_SYSTEM_TABLE, ConOut) == 64 &&
                            offsetof(EFI_SYSTEM_TABLE, BootServices) == 96 &&
                            offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104 &&
                            offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112));

// ---------------------------------------------------------------- protocols

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // A size in bytes, not characters: 30 bytes of CHAR16 text are 15 characters. The text need not
  // end in a zero, so this size is the limit when reading it.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  // With 4-byte pointers the members before this end at 36, and 8-byte alignment moves it to 40.
  // An ABI that aligns 64-bit integers to 4 would fail the assertion below.
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
static_assert(kPtr != 4 || (offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12 &&
                            offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40 &&
                            offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56 &&
                            sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64));
static_assert(kPtr != 8 || (offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24 &&
                            offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72 &&
                            offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88 &&
                            sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96));

struct EFI_FILE_PROTOCOL;
typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x2;
// Used together with the read and write bits, giving 0x8000000000000003. It is bit 63, so an open
// mode must not pass through a 32-bit UINTN.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
constexpr UINT64 EFI_FILE_RESERVED = 0x08;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;
// The sum 0x01 + 0x02 + 0x04 + 0x10 + 0x20; the reserved bit 0x08 is left out.
constexpr UINT64 EFI_FILE_VALID_ATTR = 0x37;

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Closes the handle even when the file could not be deleted, so Close must not follow. That
  // failure comes back as EFI_WARN_DELETE_FAILURE, which EFI_ERROR does not report.
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  // BufferSize holds the capacity on entry and the bytes read on return; success with 0 means the
  // end of the file. On a directory, each read returns one EFI_FILE_INFO record instead.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  // If the buffer is too small, the call returns EFI_BUFFER_TOO_SMALL and stores the needed size
  // in BufferSize, so a caller can ask once for the size, allocate, and ask again. SetInfo takes
  // its size by value.
  EFI_STATUS(EFIAPI *GetInfo)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
  // Revision 2 entries; never called here.
  VOID *OpenEx;
  VOID *ReadEx;
  VOID *WriteEx;
  VOID *FlushEx;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 8 + 9 * kPtr);
static_assert(sizeof(EFI_FILE_PROTOCOL) == 8 + 14 * kPtr);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16 && offsetof(EFI_TIME, Nanosecond) == 8 && offsetof(EFI_TIME, TimeZone) == 12);

// A variable-length record: Size covers the whole record with its name, while FileSize is the
// length of the file's contents. The name runs on past the one declared element, so an 8-character
// name needs 80 + 2 * 9 = 98 bytes.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};
// The offset of FileName, not sizeof: the structure's 8-byte alignment rounds 82 up to 88, which
// would overstate the fixed part.
constexpr UINTN SIZE_OF_EFI_FILE_INFO = 80;
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8 && offsetof(EFI_FILE_INFO, CreateTime) == 24 &&
              offsetof(EFI_FILE_INFO, Attribute) == 72 && offsetof(EFI_FILE_INFO, FileName) == SIZE_OF_EFI_FILE_INFO);

struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
// The label starts at 36, while sizeof would give 40 after rounding. A 6-character label with its
// terminator makes a record of 36 + 14 = 50 bytes.
constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = 36;
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16 && offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32 &&
              offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == SIZE_OF_EFI_FILE_SYSTEM_INFO);

struct EFI_BLOCK_IO_MEDIA {
  // Pass the current value to ReadBlocks and WriteBlocks; after a medium has been swapped, an old
  // id gives EFI_MEDIA_CHANGED.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // 0 or 1 means that a transfer buffer may start anywhere; a larger value is a power of two that
  // the buffer's address must be a multiple of.
  UINT32 IoAlign;
  // The address of the last block, not the number of blocks: 2047 with 512-byte blocks means 2048
  // blocks, or 1 MiB. Compute sizes in 64 bits, since the product can exceed a 32-bit UINTN.
  EFI_LBA LastBlock;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12 && offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // BufferSize is in bytes and must be a multiple of the medium's BlockSize: 4096 with 512-byte
  // blocks reads the 8 blocks from Lba on.
  EFI_STATUS(EFIAPI *ReadBlocks)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(EFI_BLOCK_IO_PROTOCOL *This);
};
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8 && offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 8 + 2 * kPtr);

// Status-code runtime protocol and the debug record it carries.
constexpr UINT32 EFI_DEBUG_CODE = 0x3;
constexpr UINT32 EFI_DEBUG_CODE_VALUE = 0x03050000;  // software class, DXE driver subclass, debug code

// HeaderSize is the length of this structure, 20, and Size is the length of the data after it, so
// a full record takes HeaderSize + Size bytes. Both are 16-bit fields, which limits the data to
// 65535 bytes.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

struct EFI_DEBUG_INFO {
  UINT32 ErrorLevel;
};
constexpr UINTN DEBUG_ARG_SLOTS = 12;
constexpr UINTN DEBUG_FORMAT_MAX = 199;

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_STATUS(EFIAPI *ReportStatusCode)(UINT32 Type, UINT32 Value, UINT32 Instance, EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);
};

struct EFI_DEBUG_MASK_PROTOCOL {
  INT64 Revision;
  EFI_STATUS(EFIAPI *GetDebugMask)(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *CurrentDebugMask);
  EFI_STATUS(EFIAPI *SetDebugMask)(EFI_DEBUG_MASK_PROTOCOL *This, UINTN NewDebugMask);
};
static_assert(offsetof(EFI_DEBUG_MASK_PROTOCOL, GetDebugMask) == 8);

constexpr UINTN DEBUG_INFO = 0x00000040;
constexpr UINTN DEBUG_ERROR = 0x80000000;
// Contains the DEBUG_ERROR bit but not DEBUG_INFO: 0x80000004 & 0x40 is 0, so a test of this mask
// passes errors and drops informational messages.
constexpr UINTN DEBUG_MASK_DEFAULT = 0x80000004;
