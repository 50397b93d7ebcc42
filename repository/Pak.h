// The pak header format "pak.hdr", the opened pak and pak lists.
#pragma once

#include "firmware/Efi.h"
#include "storage/ProductConstants.h"

constexpr UINT32 PAK_SIGNATURE = 0x676B7069;  // "ipkg"
constexpr UINT32 PAK_HEADER_VERSION = 0x00030001;
constexpr UINTN PAK_NAME_FIELD = 256;

// 3C933922-AC98-43A5-B320-026D61A8A68C: the paks this installer installs.
inline EFI_GUID PAK_TYPE_GUID = {0x3C933922, 0xAC98, 0x43A5, {0xB3, 0x20, 0x02, 0x6D, 0x61, 0xA8, 0xA6, 0x8C}};

// Every field falls on its natural alignment, so the layout needs no packing
// (the asserts below hold it to the file format).
struct PAK_HEADER {
  UINT32 Signature;
  UINT32 Version;
  UINT32 HeaderSize;
  UINT32 HdrCrc32;
  UINT8 Reserved[8];
  UINT8 Datecode[DATECODE_BYTES];
  CHAR8 Revision[PAK_NAME_FIELD];
  CHAR8 PakGroupName[PAK_NAME_FIELD];
  CHAR8 PakName[PAK_NAME_FIELD];
  EFI_GUID PakTypeGuid;
};
static_assert(offsetof(PAK_HEADER, Signature) == 0);
static_assert(offsetof(PAK_HEADER, Version) == 4);
static_assert(offsetof(PAK_HEADER, HeaderSize) == 8);
static_assert(offsetof(PAK_HEADER, HdrCrc32) == 12);
static_assert(offsetof(PAK_HEADER, Reserved) == 16);
static_assert(offsetof(PAK_HEADER, Datecode) == 24);
static_assert(offsetof(PAK_HEADER, Revision) == 32);
static_assert(offsetof(PAK_HEADER, PakGroupName) == 288);
static_assert(offsetof(PAK_HEADER, PakName) == 544);
static_assert(offsetof(PAK_HEADER, PakTypeGuid) == 800);
static_assert(sizeof(PAK_HEADER) == PAK_HEADER_BYTES);

struct PAK_ENTRY {
  EFI_FILE_HANDLE FlagsDir;   // Repository\PakGroupName\PakName, open for reading
  EFI_FILE_HANDLE SourceDir;  // the pak's own directory, open for reading
  PAK_HEADER *Header;         // the whole "pak.hdr" as read
};

// Why a header name cannot be one path component (the flags directory's and
// the version file's): a separator adds a level, and a name of dots and blanks
// alone the firmware may read as "." or "..". An empty name adds nothing and
// is usable: Repository\\Name is Repository\Name.
enum PAK_NAME_FAULT : UINT32 {
  PAK_NAME_USABLE = 0,
  PAK_NAME_SEPARATOR,
  PAK_NAME_DOTS_AND_BLANKS,
};
PAK_NAME_FAULT CheckHeaderName(const CHAR8 *Name);

// The first test a header fails, in the order they are made.
enum PAK_HEADER_FAULT : UINT32 {
  PAK_HEADER_ACCEPTED = 0,
  PAK_HEADER_SHORT_FILE,        // fewer bytes than the fields
  PAK_HEADER_SIZE_BEYOND_FILE,  // HeaderSize larger than the file
  PAK_HEADER_CRC_MISMATCH,
  PAK_HEADER_BAD_SIGNATURE,
  PAK_HEADER_BAD_VERSION,
  PAK_HEADER_REVISION_UNTERMINATED,
  PAK_HEADER_GROUP_UNTERMINATED,
  PAK_HEADER_NAME_UNTERMINATED,
  PAK_HEADER_GROUP_UNUSABLE,  // CheckHeaderName's fault in Name
  PAK_HEADER_NAME_UNUSABLE,
};
struct PAK_HEADER_VERDICT {
  PAK_HEADER_FAULT Fault;
  PAK_NAME_FAULT Name;   // for the two UNUSABLE faults
  UINT32 ComputedCrc;    // once the CRC was computed
};
// The header's verdict on the FileSize bytes read (the buffer holds one more).
// Refused as corrupt (EFI_VOLUME_CORRUPTED): a file shorter than the fields, a
// HeaderSize beyond the file (both before the CRC test), and, after the
// version test, a text field without its NUL. A PakGroupName or PakName that
// cannot serve as one path component is EFI_INVALID_PARAMETER. A CRC mismatch
// is also reported on the debug channel.
EFI_STATUS CheckPakHeader(PAK_HEADER *Header, UINT64 FileSize, PAK_HEADER_VERDICT *Verdict);

// Where OpenPak stopped, and why.
enum PAK_OPEN_STEP : UINT32 {
  PAK_OPEN_LINE = 0,     // CheckPackageLine refused the line
  PAK_OPEN_SOURCE_DIR,   // Repository\Line
  PAK_OPEN_HEADER_FILE,  // its "pak.hdr"
  PAK_OPEN_HEADER_READ,
  PAK_OPEN_HEADER_CHECK,  // Header holds the verdict
  PAK_OPEN_FLAGS_DIR,     // Repository\PakGroupName\PakName
  PAK_OPEN_TYPE,          // another PakTypeGuid
  PAK_OPEN_ENTRY,         // no memory for the entry
  PAK_OPEN_DONE,
};
struct PAK_OPEN_REPORT {
  PAK_OPEN_STEP Step;
  EFI_STATUS Status;
  PAK_HEADER_VERDICT Header;
  UINT64 HeaderFileSize;  // once "pak.hdr" was read
};

// Sets *Entry to NULL first; on success it points to a new entry. Refused
// before anything is opened: a Line that CheckPackageLine refuses. The header
// is judged by CheckPakHeader.
EFI_STATUS OpenPak(EFI_HANDLE Volume, const CHAR8 *Line, EFI_GUID *Type, PAK_ENTRY **Entry);
// OpenPak, telling where it stopped (PAK_OPEN_DONE on success).
EFI_STATUS OpenPakReported(EFI_HANDLE Volume, const CHAR8 *Line, EFI_GUID *Type, PAK_ENTRY **Entry, PAK_OPEN_REPORT *Report);
// Paks that fail to open are skipped; EFI_NOT_FOUND only for a list without
// lines.
EFI_STATUS LoadRepositoryPaks(EFI_HANDLE Volume, EFI_GUID *Type, UINTN *Count, PAK_ENTRY ***Paks);
// Closes the entry's directories and frees it with its header; NULL is
// nothing to free.
VOID FreePak(PAK_ENTRY *Entry);
// Slots within Count may be NULL; a NULL array is nothing to free.
VOID FreePakList(UINTN Count, PAK_ENTRY **Paks);
