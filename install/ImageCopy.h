// Copying a pak's image files into the product directory.
#pragma once

#include "firmware/Efi.h"

EFI_STATUS CopyImageFiles(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir);
EFI_STATUS CopyFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName);
EFI_STATUS CopyCompressedFile(EFI_FILE_HANDLE DestDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *FileName);
BOOLEAN IsImageFile(const CHAR16 *FileName);
BOOLEAN IsCompressedFile(const CHAR16 *FileName);
