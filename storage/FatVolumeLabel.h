// The label a FAT volume holds itself, for firmware whose file-system info
// reports none: the root directory's label entry, else the boot sector's
// label field. The parsers work on byte buffers only; ReadFatVolumeLabel
// reads the buffers through the volume's Block I/O.
#pragma once

#include "firmware/Efi.h"

constexpr UINTN FAT_BOOT_SECTOR_BYTES = 512;
constexpr UINTN FAT_DIRECTORY_ENTRY_BYTES = 32;
constexpr UINTN FAT_LABEL_BYTES = 11;
// A label as a string: the 11 characters and the terminator.
constexpr UINTN FAT_LABEL_CHARS = FAT_LABEL_BYTES + 1;
// The most of the root directory searched for the label entry: the 512-entry
// root of a FAT16 volume four times over; FAT32 cluster sizes up to 64 KiB.
constexpr UINT32 FAT_ROOT_SEARCH_BYTES = 0x10000;
// Block sizes the label is read through; others give no label.
constexpr UINT32 FAT_MIN_BLOCK_BYTES = 512;
constexpr UINT32 FAT_MAX_BLOCK_BYTES = 4096;

static_assert(FAT_ROOT_SEARCH_BYTES % FAT_MAX_BLOCK_BYTES == 0 && FAT_MIN_BLOCK_BYTES % FAT_DIRECTORY_ENTRY_BYTES == 0);

enum FAT_TYPE { FatTypeNone, FatType12, FatType16, FatType32 };

// Where the label can be found, as the boot sector describes the volume.
struct FAT_LABEL_LOCATION {
  FAT_TYPE Type;
  UINT32 BytesPerSector;
  // The part of the root directory to search, in bytes from the volume's
  // start: the fixed root region of FAT12/16, the root's first cluster on
  // FAT32, each cut at FAT_ROOT_SEARCH_BYTES. A multiple of 32 bytes.
  UINT64 RootOffset;
  UINT32 RootBytes;
  // The boot sector's label field, when it carries one ("NO NAME" does not).
  BOOLEAN HasBootLabel;
  UINT8 BootLabel[FAT_LABEL_BYTES];
};

// FALSE for a sector that is not a FAT boot sector with sound geometry.
// Size is what the buffer holds; fewer than 512 bytes is never FAT.
BOOLEAN ParseFatBootSector(const UINT8 *Sector, UINTN Size, FAT_LABEL_LOCATION *Location);

enum FAT_ENTRY_SEARCH { FatEntryFound, FatEntryEnd, FatEntryNotYet };
// Searches the whole 32-byte entries of Entries for the label entry. Found:
// *Label points at its 11 name bytes. End: the end-of-directory mark came first.
FAT_ENTRY_SEARCH FindFatLabelEntry(const UINT8 *Entries, UINTN Bytes, const UINT8 **Label);

// The 11 bytes of a label field as a string, trailing blanks removed and case
// kept; Label holds FAT_LABEL_CHARS.
VOID FatLabelToString(const UINT8 *Field, CHAR16 *Label);

// The label of the FAT volume on this handle, read through its Block I/O;
// "" when the volume holds none. Label holds FAT_LABEL_CHARS and is written
// only on success. Not FAT, an unsupported block size or a failed read is an
// error.
EFI_STATUS ReadFatVolumeLabel(EFI_HANDLE Volume, CHAR16 *Label);
