// Whether each pak must be installed, judged against its version file on the
// OS partition and its install mode.
#pragma once

#include "firmware/Efi.h"
#include "repository/Pak.h"
#include "storage/ProductConstants.h"

// A pak's version file, relative to the volume root: PRODUCT_DIR, the
// header's PakName and VERSION_FILE_EXTENSION.
#define VERSION_FILE_PATH u"%s\\%a%s"

// The content of a version file. Readers look at Datecode and at the text of
// Revision up to its NUL; a longer file's excess is ignored.
#pragma pack(push, 1)
struct IMG_VER_RECORD {
  UINT8 Datecode[DATECODE_BYTES];
  CHAR8 Revision[PAK_NAME_FIELD];
};
#pragma pack(pop)
static_assert(offsetof(IMG_VER_RECORD, Datecode) == 0 && sizeof(IMG_VER_RECORD::Datecode) == sizeof(PAK_HEADER::Datecode));
static_assert(offsetof(IMG_VER_RECORD, Revision) == 8 && sizeof(IMG_VER_RECORD) == VERSION_RECORD_BYTES);
static_assert(sizeof(IMG_VER_RECORD::Revision) == PAK_NAME_FIELD);

// The decision on one pak, with the line CheckInstallNeeded prints for it.
enum INSTALL_VERDICT : UINT32 {
  INSTALL_NO_VERSION_FILE = 0,  // install
  INSTALL_UNREADABLE_VERSION_FILE,  // install
  INSTALL_DISABLED,                 // keep
  INSTALL_DATECODE_MISMATCH,        // install
  INSTALL_REVISION_MISMATCH,        // install
  INSTALL_FORCED,                   // install
  INSTALL_UP_TO_DATE,               // keep
};
const CHAR8 *InstallVerdictText(INSTALL_VERDICT Verdict);
BOOLEAN VerdictInstalls(INSTALL_VERDICT Verdict);
// The verdict on a version file that opened: ReadStatus is its read's status,
// Record its Size bytes when that succeeded. A file shorter than Datecode, or
// with no NUL after it, counts as unreadable. Mode is the pak's install mode.
INSTALL_VERDICT JudgeVersionRecord(const PAK_HEADER *Header, UINT32 Mode, EFI_STATUS ReadStatus, const UINT8 *Record, UINT64 Size);

// EFI_SUCCESS: install the pak; EFI_NOT_STARTED: not in this run.
EFI_STATUS CheckInstallNeeded(EFI_HANDLE OsPartition, PAK_ENTRY *Pak);
// CheckInstallNeeded, handing out its verdict.
EFI_STATUS DecideInstall(EFI_HANDLE OsPartition, PAK_ENTRY *Pak, INSTALL_VERDICT *Verdict);
// EFI_NOT_FOUND when no pak needs installing; outputs are written only on
// success. Paks not selected are released here.
EFI_STATUS GetPaksToInstall(EFI_HANDLE ImagePartition, EFI_HANDLE OsPartition, UINTN *Count, PAK_ENTRY ***Paks);
