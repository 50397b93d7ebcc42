// Finding the image partition and the labelled OS partition on the same drive.
#pragma once

#include "firmware/Efi.h"

EFI_STATUS GetImagePartHandle(EFI_HANDLE ImageHandle, EFI_HANDLE *PartitionHandle);
// Sets *DriveHandle to NULL first.
EFI_STATUS GetPhysicalDriveHandle(EFI_HANDLE PartitionHandle, EFI_HANDLE *DriveHandle);
EFI_DEVICE_PATH_PROTOCOL *GetLastDevicePathNode(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
BOOLEAN IsDevicePathPrefix(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_STATUS FindPartitionByLabel(EFI_HANDLE PartitionHandle, const CHAR16 *Label, EFI_HANDLE *VolumeHandle);
