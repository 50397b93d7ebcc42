/*
 * Finds the device an image was loaded from, the drive behind a partition, and a volume on that
 * same drive by its label. The label search cuts the last node off the partition's device path to
 * find the drive, then keeps the file-system handles whose paths begin with the drive's path and
 * compares their labels. No state is kept between calls.
 */
#include "storage/PartitionDiscovery.h"

#include "firmware/Owners.h"
#include "storage/FatVolumeLabel.h"

namespace {

// Type, subtype and the 16-bit little-endian node length of 4.
constexpr UINT8 kEndNode[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

EFI_STATUS GetImagePartHandle(EFI_HANDLE ImageHandle, EFI_HANDLE *PartitionHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (EFI_ERROR(Status)) return Status;
  *PartitionHandle = LoadedImage->DeviceHandle;
  return EFI_SUCCESS;
}

// The result points into the given path, so overwriting that node shortens the path itself. A path
// with no nodes yields its end node.
EFI_DEVICE_PATH_PROTOCOL *GetLastDevicePathNode(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (IsDevicePathEnd(DevicePath)) return DevicePath;
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  // Node trails Next by one, so it rests on the last real node when Next reaches the end.
  for (EFI_DEVICE_PATH_PROTOCOL *Next = NextDevicePathNode(Node); !IsDevicePathEnd(Next); Next = NextDevicePathNode(Next)) {
    Node = Next;
  }
  return Node;
}

// The partition node must be the last one in the path. *DriveHandle is null on every failure.
EFI_STATUS GetPhysicalDriveHandle(EFI_HANDLE PartitionHandle, EFI_HANDLE *DriveHandle) {
  *DriveHandle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *PartitionPath = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(PartitionHandle, &gEfiDevicePathProtocolGuid, (VOID **)&PartitionPath);
  if (EFI_ERROR(Status)) return Status;

  // The path belongs to the firmware, so it is cut in a copy. Every node has at least a 4-byte
  // header, so the end node fits over it.
  PoolOwner<EFI_DEVICE_PATH_PROTOCOL> Copy(DuplicateDevicePath(PartitionPath));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  // Dropping the last node turns a partition's path into its drive's.
  CopyMem(GetLastDevicePathNode(Copy.Get()), kEndNode, sizeof(kEndNode));

  // LocateDevicePath advances its pointer; the copy is freed through its start.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Copy.Get();
  EFI_HANDLE Drive = nullptr;
  Status = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Drive);
  if (EFI_ERROR(Status)) return Status;
  *DriveHandle = Drive;
  return EFI_SUCCESS;
}

BOOLEAN IsDevicePathPrefix(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (Prefix == nullptr || DevicePath == nullptr) return FALSE;
  // The prefix's own end node is left out, as a longer path has another node there: a 22-byte
  // prefix compares 18 bytes. Equal paths count as a prefix too.
  UINTN Length = DevicePathSize(Prefix) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // Keeps the comparison from reading past the end of DevicePath.
  if (Length > DevicePathSize(DevicePath)) return FALSE;
  return CompareMem(Prefix, DevicePath, Length) == 0 ? TRUE : FALSE;
}

// The first match in the firmware's handle order wins, and the comparison is case-sensitive.
// *VolumeHandle is written only on a match.
EFI_STATUS FindPartitionByLabel(EFI_HANDLE PartitionHandle, const CHAR16 *Label, EFI_HANDLE *VolumeHandle) {
  EFI_HANDLE Drive = nullptr;
  EFI_STATUS Status = GetPhysicalDriveHandle(PartitionHandle, &Drive);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Error getting handle for physical drive\n");
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DrivePath = nullptr;
  Status = gBS->HandleProtocol(Drive, &gEfiDevicePathProtocolGuid, (VOID **)&DrivePath);
  if (EFI_ERROR(Status)) return Status;

  UINTN HandleCount = 0;
  PoolOwner<EFI_HANDLE> Handles;
  Status = Receive(Handles, [&](VOID **Slot) {
    return gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &HandleCount, (EFI_HANDLE **)Slot);
  });
  if (EFI_ERROR(Status)) return Status;

  // An empty array is outside what the firmware may answer; it finds nothing.
  Status = EFI_NOT_FOUND;
  // Without a match, the status left by the last candidate is returned, so each round sets it
  // anew.
  for (UINTN I = 0; I < HandleCount; I++) {
    EFI_HANDLE Candidate = Handles.Get()[I];
    EFI_DEVICE_PATH_PROTOCOL *VolumePath = nullptr;
    // An open by BY_HANDLE_PROTOCOL needs no CloseProtocol.
    EFI_STATUS PathStatus = gBS->OpenProtocol(Candidate, &gEfiDevicePathProtocolGuid, (VOID **)&VolumePath, nullptr, Candidate,
                                              EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
    // A volume without a device path is judged by its label alone.
    if (!EFI_ERROR(PathStatus) && !IsDevicePathPrefix(DrivePath, VolumePath)) {
      Status = EFI_NOT_FOUND;
      continue;
    }

    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    Status = gBS->HandleProtocol(Candidate, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
    if (EFI_ERROR(Status)) return Status;

    FileOwner Root;
    Status = OpenVolume(FileSystem, Root);
    // A volume that does not open is passed over, while a failure to query an opened one ends the
    // search.
    if (EFI_ERROR(Status)) continue;

    UINTN InfoSize = 0;
    Status = Root->GetInfo(Root.Get(), &gEfiFileSystemInfoGuid, &InfoSize, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      // A size query that succeeds without a buffer gives no label to match.
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    // The label has variable length at the end of the structure, so the firmware's size is used,
    // not sizeof.
    PoolOwner<EFI_FILE_SYSTEM_INFO> Info = Allocate<EFI_FILE_SYSTEM_INFO>(InfoSize);
    if (!Info) return EFI_OUT_OF_RESOURCES;
    Status = Root->GetInfo(Root.Get(), &gEfiFileSystemInfoGuid, &InfoSize, Info.Get());
    if (EFI_ERROR(Status)) return Status;

    // Firmware that reports no labels (U-Boot): the label the volume holds.
    const CHAR16 *VolumeLabel = Info->VolumeLabel;
    CHAR16 FatLabel[FAT_LABEL_CHARS];
    // If this read fails too, the label stays empty and matches only an empty Label.
    if (VolumeLabel[0] == 0 && !EFI_ERROR(ReadFatVolumeLabel(Candidate, FatLabel))) VolumeLabel = FatLabel;
    if (StrCmp(VolumeLabel, Label) == 0) {
      *VolumeHandle = Candidate;
      return EFI_SUCCESS;
    }
    Status = EFI_NOT_FOUND;
  }
  return Status;
}
