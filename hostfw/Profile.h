// What one firmware family answers where the families differ, one switch a
// line. Profiles.cpp fills the table for each family from its measured
// transcript (tests/conformance/expected.txt for edk2, expected-uboot.txt
// for U-Boot); the simulator's code asks these switches and nothing else.
#pragma once

#include <cstdint>

#include "firmware/Efi.h"

namespace hostfw {

enum class Profile { Edk2, Uboot };
const char *ProfileName(Profile P);  // "edk2", "uboot"

struct ProfileSwitches {
  // ---- system table
  const char16_t *Vendor;            // FirmwareVendor
  UINT32 FirmwareRevision;           // FirmwareRevision
  UINT32 UefiRevision;               // Hdr.Revision of the system, boot and runtime tables

  // ---- Open: how a name is parsed
  bool TrimNames;                    // leading blanks, trailing blanks and dots dropped from each name
  bool EmptyPathOpensStart;          // Open("") opens the directory it is called on (else INVALID_PARAMETER)
  bool LeadingDoubleBackslashIsRoot; // "\\\\X" opens the root whatever X is (else separators collapse)
  bool SlashSeparates;               // '/' is a separator (else an invalid character)
  bool FoldDotDotFirst;              // ".." folded out of the path before any lookup ("NODIR\\..\\X" opens X)
  EFI_STATUS DotDotAboveRoot;        // status of ".." at the root
  bool LengthLimits;                 // names over 255 and paths over 260 characters are INVALID_PARAMETER
  EFI_STATUS BadName;                // status of a name with a character FAT refuses, or a create of one over 255
  bool FailedOpenWritesNull;         // a lookup that fails writes NULL to NewHandle (else untouched)

  // ---- names and attributes reported
  bool NamesAsTyped;                 // GetInfo names the file as Open was given it, aliases as aliases
  bool FileAttributesHidden;         // files report attribute 0 and directories DIRECTORY (no ARCHIVE, no READ_ONLY)
  bool DirectorySizes;               // directories report their cluster chain as size (else 0)

  // ---- writes, sizes, deletes
  bool WriteTruncatesAtEnd;          // a Write makes the file end where the write ends
  bool WritePastEofZeroFills;        // a Write beyond EOF zero-fills the gap (else it fails)
  bool ZeroWriteNeedsBuffer;         // Write(0, NULL) is INVALID_PARAMETER (else it may extend the file)
  bool SetInfoCanShrink;             // SetInfo of a smaller FileSize truncates (else ACCESS_DENIED)
  bool DeleteNeedsWriteMode;         // Delete through a READ handle is WARN_DELETE_FAILURE (else it deletes)
  bool DataDurableOnWrite;           // written data is on disk at once (else at Flush or Close)
  bool ReusesFreedSlots;             // a new entry takes the first run of freed slots big enough (else appended)
  EFI_STATUS FullWriteStatus;        // a Write the volume has no clusters for: VOLUME_FULL with BufferSize 0 (else this, BufferSize kept)
  bool FullWritePrints;              // such a Write prints the FAT writer's three error lines on the console

  // ---- file-system info
  bool ReportsLabels;                // the volume's label in FILE_SYSTEM_INFO (else "")
  bool FsInfoBlockIsCluster;         // BlockSize is the cluster and VolumeSize counts clusters (else 512 and the partition)
  UINTN FsInfoFixedSize;             // 0: 36 + the label; else this size, and a successful call leaves BufferSize alone
  bool FreeSpaceIsVolumeSize;        // FreeSpace reports VolumeSize whatever the volume holds (else the free clusters)

  // ---- boot services
  bool PoolZeroGivesNull;            // AllocatePool(0) returns NULL and FreePool(NULL) says INVALID_PARAMETER
  UINT32 PoolHeaderBytes;            // with 32-bit UINTN, sizes within this of 4 GiB wrap and succeed with a tiny block (0: none)
  bool FailedAllocationWritesNull;   // a refused AllocatePool writes NULL (else leaves *Buffer)
  bool FailedLookupWritesNull;       // HandleProtocol/OpenProtocol of a missing protocol write NULL (else untouched)
  bool StatusCodeProtocol;           // the status-code runtime protocol is installed

  // ---- handles and device paths
  bool VirtioHwPath;                 // drives are VenHw(virtio-mmio, address) (edk2); else U-Boot's two VenHw nodes
  UINT64 BlockIoRevision;            // EFI_BLOCK_IO_PROTOCOL.Revision
  UINT32 BlockIoMediaId;             // Media->MediaId
  UINT32 BlockIoAlign;               // Media->IoAlign; a buffer not aligned to it is INVALID_PARAMETER
  bool BlockIoChecksMediaId;         // a read with another MediaId is MEDIA_CHANGED (else it reads)
  bool DiskIo;                       // Disk I/O on every Block I/O handle
};

const ProfileSwitches &SwitchesOf(Profile P);

}  // namespace hostfw
