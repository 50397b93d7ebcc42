// The room a pak's installation needs on the OS partition, worked out before
// anything of it is removed, so that a pak that cannot fit leaves the device
// with its old images and version file.
#pragma once

#include "firmware/Efi.h"

// Bytes in whole clusters. The installation removes the old version file,
// then the old destination of every image file, then writes the images in
// listing order, then the version file; Peak is the free space it needs at
// the start so that no step runs out.
struct PAK_ROOM {
  UINT64 Needed;  // what it writes: images, the version file, new directory entries
  UINT64 Freed;   // what its removals give back: replaced destinations, the old version file
  UINT64 Peak;    // the most that is in use beyond today's at any step
};

// Each directory entry the installation creates: one 8.3 slot and the long
// name's slots of 13 characters, 32 bytes each. The directory's free slots
// cannot be seen through the file protocol, so none are counted on: every
// entry may need the directory to grow.
constexpr UINTN DIRECTORY_SLOT_BYTES = 32;
constexpr UINTN LONG_NAME_SLOT_CHARACTERS = 13;

// The free space of the volume that File lies on and its cluster (the file
// system's BlockSize). EFI_UNSUPPORTED when the firmware gives no figure:
// the info is refused, or reports a volume size or block size of 0, or all
// of the volume free, which is no figure for a volume that holds a file or
// directory (U-Boot reports its volume size so, whatever the volume holds).
EFI_STATUS GetFreeSpace(EFI_FILE_HANDLE File, UINT64 *FreeSpace, UINT64 *ClusterBytes);

// The room for installing the image files of SourceDir into ProductDir with
// the version file VersionName, in clusters of ClusterBytes. Images are
// sized from their directory entries, ".lz" ones by the output size their
// 13-byte header declares; images whose copy is bound to fail (no valid
// destination name, no readable header, a size the copy refuses) count
// nothing. A destination frees its current size once, however many of the
// pak's images are installed under it (a later one that replaces an earlier
// one's file is counted as if that file stayed). SourceDir's position is not
// moved.
EFI_STATUS GetPakRoom(EFI_FILE_HANDLE ProductDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *VersionName, UINT64 ClusterBytes,
                      PAK_ROOM *Room);
