// Copying a pak's image files into the product directory: ".bin" and ".dll"
// as they are, ".lz" containers decompressed under the name without ".lz".
#pragma once

#include "firmware/Efi.h"

// One directory entry: an EFI_FILE_INFO with a name of up to 515 characters.
constexpr UINTN DIRECTORY_ENTRY_BUFFER_BYTES = 1112;
// The name a compressed image is written under: at most 255 characters.
constexpr UINTN DESTINATION_NAME_BUFFER_BYTES = 512;
constexpr UINTN DESTINATION_NAME_MAX = DESTINATION_NAME_BUFFER_BYTES / sizeof(CHAR16) - 1;

enum IMAGE_KIND {
  IMAGE_PLAIN,       // ".bin", ".dll": copied as it is
  IMAGE_COMPRESSED,  // ".lz": decompressed under the name without ".lz"
};

// Why an image file has no valid destination.
enum DESTINATION_FAULT {
  DESTINATION_USABLE,
  DESTINATION_NO_NAME,       // nothing left once ".lz" is cut: empty, or only dots and blanks
  DESTINATION_TOO_LONG,      // more than DESTINATION_NAME_MAX characters
  DESTINATION_VERSION_FILE,  // ends in ".ver": it would replace a version file
};

// The name an image file is installed under, into Dest (a buffer of
// DESTINATION_NAME_BUFFER_BYTES, or NULL to judge the name only), and its
// kind; both written only on success. EFI_NOT_FOUND: not an image file.
// EFI_INVALID_PARAMETER: no valid destination: nothing left once ".lz" is
// cut (empty, or only dots and blanks), more than DESTINATION_NAME_MAX
// characters, or a name ending in ".ver" in any case (dots and blanks after
// it dropped, as the driver drops them), which would replace a version file.
// Fault, when given, tells which (DESTINATION_USABLE otherwise).
EFI_STATUS GetImageDestination(const CHAR16 *SourceName, CHAR16 *Dest, IMAGE_KIND *Kind, DESTINATION_FAULT *Fault = nullptr);

// Copies every image file of SourceDir, from its current position, in the
// order the file system lists them; stops at the first failure. Tried, when
// given, receives the count of image files whose copy began (the failing
// one included).
EFI_STATUS CopyImageFiles(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, UINTN *Tried = nullptr);
// The destination is deleted and created anew, never overwritten in place:
// an existing destination that cannot be opened for deleting or that Delete
// leaves in place fails the copy (a warning from Delete as EFI_ACCESS_DENIED).
// A name that opens another file by its short name (the product directory
// holds no entry of that name) is EFI_ACCESS_DENIED with nothing removed or
// written. A name GetImageDestination refuses for a plain image is
// EFI_INVALID_PARAMETER before anything is read.
EFI_STATUS CopyFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName);
// A name GetImageDestination refuses (or not a compressed name) is
// EFI_INVALID_PARAMETER before anything is read. A write that reports fewer
// bytes than asked for is EFI_DEVICE_ERROR. The destination is replaced as by
// CopyFile.
EFI_STATUS CopyCompressedFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName);
// Exact, case-sensitive match on the end of the name; a name equal to an
// extension counts.
BOOLEAN IsImageFile(const CHAR16 *FileName);
BOOLEAN IsCompressedFile(const CHAR16 *FileName);
