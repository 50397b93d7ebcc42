// The handle database: drives, volumes, images and the status-code handle,
// their device paths, and the boot services that search them.
#include <cstring>

#include "hostfw/Internal.h"

namespace hostfw {

EFI_STATUS EFIAPI GetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *Mask);  // DebugChannel.cpp

namespace {

EFI_GUID kVirtioMmioVendorGuid = {0x837DCA9E, 0xE874, 0x4D82, {0xB2, 0x9A, 0x23, 0xFE, 0x0E, 0x23, 0xD1, 0xE2}};
// U-Boot's paths: its root node, then the virtio device node holding the device index.
EFI_GUID kUbootRootGuid = {0xE61D73B9, 0xA384, 0x4ACC, {0xAE, 0xAB, 0x82, 0xE8, 0x28, 0xF3, 0x62, 0x8B}};
EFI_GUID kUbootVirtioGuid = {0x63293792, 0xADF5, 0x9325, {0xB9, 0x9F, 0x4E, 0x0E, 0x45, 0x5C, 0x1B, 0x1E}};

// Measured: the first disk on the QEMU command line sits at virtio-mmio
// 0x0A003E00, the second at 0x0A003C00, and disks enumerate in ascending
// address: the drive added last is listed first.
constexpr uint64_t kFirstMmio = 0x0A003E00;
// AddDrive subtracts this once per drive index: drive 1 lands at 0x0A003E00 - 0x200 = 0x0A003C00.
constexpr uint64_t kMmioStride = 0x200;
// Writes the low byte first, as device path fields are stored: 0x0A003E00 in 4 bytes is 00 3E 00
// 0A. Bytes must not exceed 8, the width of Value.
void Put(std::vector<uint8_t> &Out, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) Out.push_back(uint8_t(Value >> (8 * I)));
}
void PutGuid(std::vector<uint8_t> &Out, const EFI_GUID &G) {
  const uint8_t *P = reinterpret_cast<const uint8_t *>(&G);
  Out.insert(Out.end(), P, P + sizeof(EFI_GUID));
}
// The end node is 4 bytes long, header only. PartitionPath relies on that size when it cuts the
// end off a drive's path.
void PutEnd(std::vector<uint8_t> &Out) { Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}); }

std::vector<uint8_t> VenHwPath(uint64_t Mmio) {
  // The node length 28 is a 4-byte header, a 16-byte GUID and an 8-byte address. With the end node
  // the path takes 32 bytes.
  std::vector<uint8_t> P{0x01, 0x04, 28, 0};
  PutGuid(P, kVirtioMmioVendorGuid);
  Put(P, Mmio, 8);
  PutEnd(P);
  return P;
}

// Measured for one disk: VenHw(root)/VenHw(virtio, 0)/End, 45 bytes.
// Assumption: a further disk carries the next index.
std::vector<uint8_t> UbootDrivePath(int Index) {
  // The root node is 4 + 16 = 20 bytes, and the virtio node has one more for the index, giving 21.
  // The index field is a single byte, so it holds 0 to 255.
  std::vector<uint8_t> P{0x01, 0x04, 20, 0};
  PutGuid(P, kUbootRootGuid);
  P.insert(P.end(), {0x01, 0x04, 21, 0});
  PutGuid(P, kUbootVirtioGuid);
  P.push_back(uint8_t(Index));
  PutEnd(P);
  return P;
}

// The drive's path, HD(n, GPT, signature), End: 74 bytes on edk2, 87 on U-Boot.
std::vector<uint8_t> PartitionPath(const Drive &D, int Number) {
  // Drops the drive's end node so that the partition node continues the same path.
  // LocateDevicePath needs this: the drive's path must be a byte-wise prefix of its partitions'
  // paths.
  std::vector<uint8_t> P(D.DevicePath.begin(), D.DevicePath.end() - 4);
  // The length 42 is the 4-byte header, 4 for the number, 8 each for start and size, 16 for the
  // signature and the two type bytes. Adding a field means changing it.
  P.insert(P.end(), {0x04, 0x01, 42, 0});
  Put(P, uint32_t(Number), 4);
  Put(P, PartitionStartLba(Number), 8);
  Put(P, kPartitionBlocks, 8);
  PutGuid(P, PartitionGuid(D, Number));
  P.push_back(2);  // MBRType: GPT
  P.push_back(2);  // SignatureType: GUID
  PutEnd(P);
  return P;
}

// A file node holding Name, then End.
std::vector<uint8_t> FilePath(const std::u16string &Name) {
  // The header, then two bytes per unit with the terminator counted. The 21 units of
  // \EFI\BOOT\BOOTARM.EFI give 4 + 2 * 22 = 48. The result must fit the node's 16-bit length
  // field.
  size_t Length = 4 + 2 * (Name.size() + 1);
  std::vector<uint8_t> P{0x04, 0x04, uint8_t(Length), uint8_t(Length >> 8)};
  for (char16_t C : Name) Put(P, C, 2);
  Put(P, 0, 2);
  PutEnd(P);
  return P;
}

}  // namespace

// Drive 1, partition 2 gets 0x5A4D0102 as its first field. Both numbers must stay below 256 to
// keep to their own byte. The value depends on nothing else, so it is the same in each run.
EFI_GUID PartitionGuid(const Drive &D, int Number) {
  // Of our own making, distinct per drive and partition.
  return {0x5A4D0000u | uint32_t(D.Index) << 8 | uint32_t(Number), 0x7E4E, 0x45C4, {0x81, 0x20, 0x5B, 0xE4, 0xE7, 0xCC, 0x02, 0x4D}};
}

namespace {

// Returns the size of the nodes before the first end node, which is itself not counted. A path
// made of just an end node gives 0.
size_t PathBytesToEnd(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Start = reinterpret_cast<const uint8_t *>(Path);
  const uint8_t *P = Start;
  for (;;) {
    auto *N = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(P);
    size_t Length = N->Length[0] | N->Length[1] << 8;
    // Tested before the length check, so an end node is accepted whatever its length says. The
    // mask ignores the type's top bit, so 0xFF ends a path as 0x7F does.
    if ((N->Type & 0x7F) == END_DEVICE_PATH_TYPE &&
        (N->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE || N->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE))
      return size_t(P - Start);
    // A node cannot be shorter than its own 4-byte header, and a length of 0 would keep the loop
    // on the same node for good.
    if (Length < 4) Fatal("a device path node of length %zu (the firmware would loop or fault)", Length);
    P += Length;
  }
}

// ---- services

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  auto &S = Now();
  Gate G = S.Enter(Service::HandleProtocol);
  if (G.Fail) return *G.Fail;
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  // Done before the handle is checked, so on profiles with this switch a bad handle clears the
  // output too. On the others, a failed lookup leaves the caller's value alone.
  if (S.Sw->FailedLookupWritesNull) *Interface = nullptr;
  // Has to come before the cast below: it compares addresses without reading through Handle, so a
  // stray pointer is refused and not dereferenced.
  if (!S.IsHandle(Handle)) return EFI_INVALID_PARAMETER;
  void *Found = static_cast<HandleRec *>(Handle)->Find(*Protocol);
  if (Found == nullptr) return EFI_UNSUPPORTED;
  *Interface = Found;
  return EFI_SUCCESS;
}

// Measured: BY_HANDLE_PROTOCOL and GET_PROTOCOL with a NULL agent answer as
// HandleProtocol does. No open-protocol information is kept, so an agent
// changes nothing here; the driver-model attributes are not modelled.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                               EFI_HANDLE Controller, UINT32 Attributes) {
  constexpr UINT32 kTestProtocol = 0x4;
  auto &S = Now();
  Gate G = S.Enter(Service::OpenProtocol);
  if (G.Fail) return *G.Fail;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // A test reports through its status alone, so it may pass a NULL Interface, and a non-NULL one
  // is left untouched.
  if (Attributes != kTestProtocol) {
    if (Interface == nullptr) return EFI_INVALID_PARAMETER;
    if (S.Sw->FailedLookupWritesNull) *Interface = nullptr;
  }
  if (!S.IsHandle(Handle)) return EFI_INVALID_PARAMETER;
  // Attributes are judged after the handle, but both failures give EFI_INVALID_PARAMETER. The
  // exception is the driver-model values, which are reported as unmodelled once the handle has
  // proved good.
  if (Attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL && Attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL &&
      Attributes != kTestProtocol) {
    if (Attributes == 0x8 || Attributes == 0x10 || Attributes == 0x20 || Attributes == 0x30)
      return UnmodelledService("OpenProtocol with driver-model attributes");
    return EFI_INVALID_PARAMETER;
  }
  void *Found = static_cast<HandleRec *>(Handle)->Find(*Protocol);
  if (Found == nullptr) return EFI_UNSUPPORTED;
  if (Attributes != kTestProtocol) *Interface = Found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  auto &S = Now();
  Gate G = S.Enter(Service::LocateProtocol);
  if (G.Fail) return *G.Fail;
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Registration != nullptr) return UnmodelledService("LocateProtocol with a registration");
  // The first match wins, so the answer follows HandlesInOrder: when two drives both offer the
  // protocol, the one added last is found.
  for (HandleRec *H : S.HandlesInOrder()) {
    if (void *Found = H->Find(*Protocol)) {
      *Interface = Found;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  auto &S = Now();
  Gate G = S.Enter(Service::LocateHandleBuffer);
  if (G.Fail) return *G.Fail;
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Assumption: both outs are cleared before the search, as for a miss.
  *NoHandles = 0;
  *Buffer = nullptr;
  if (SearchType == ByRegisterNotify) return UnmodelledService("LocateHandleBuffer(ByRegisterNotify)");
  // AllHandles ignores Protocol, which may then be NULL. The loop below tests the search type
  // first, so it does not dereference Protocol in that case.
  if (SearchType != AllHandles && (SearchType != ByProtocol || Protocol == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  for (HandleRec *H : S.HandlesInOrder())
    if (SearchType == AllHandles || H->Find(*Protocol) != nullptr) Found.push_back(H);
  // Returns before allocating, so a miss costs no pool and leaves the count at 0 and the buffer
  // NULL.
  if (Found.empty()) return EFI_NOT_FOUND;
  size_t Bytes = Found.size() * sizeof(EFI_HANDLE);
  // The array counts against the same pool limit as other allocations. On refusal the outputs keep
  // their cleared values, even though handles were found.
  if (S.PoolBytes + Bytes > S.PoolLimit) return EFI_OUT_OF_RESOURCES;
  // The block comes from the firmware's pool and passes to the caller, who frees it with FreePool;
  // until then it shows in the live pool figures.
  auto *Array = static_cast<EFI_HANDLE *>(S.PoolAlloc(Bytes));
  std::memcpy(Array, Found.data(), Bytes);
  *NoHandles = UINTN(Found.size());
  *Buffer = Array;
  return EFI_SUCCESS;
}

// The handle carrying Protocol whose device path is the longest prefix of
// *DevicePath (up to its first end node); *DevicePath advances past the match.
EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  auto &S = Now();
  Gate G = S.Enter(Service::LocateDevicePath);
  if (G.Fail) return *G.Fail;
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr)
    return EFI_INVALID_PARAMETER;
  const uint8_t *Source = reinterpret_cast<const uint8_t *>(*DevicePath);
  // Leaves out the end node, so candidates are compared by their nodes alone and a shorter path
  // can match as a prefix.
  size_t SourceSize = PathBytesToEnd(*DevicePath);
  HandleRec *Best = nullptr;
  size_t BestSize = 0;
  for (HandleRec *H : S.HandlesInOrder()) {
    auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(H->Find(gEfiDevicePathProtocolGuid));
    // A candidate needs both a device path and the requested protocol. A volume made without a
    // device path is therefore never found here.
    if (Path == nullptr || H->Find(*Protocol) == nullptr) continue;
    size_t Size = PathBytesToEnd(Path);
    // The size test keeps memcmp within the caller's nodes. Equal bytes include equal node
    // lengths, so a match ends on a node boundary of the source path.
    if (Size > SourceSize || std::memcmp(Path, Source, Size) != 0) continue;
    // Strictly greater, so among equal lengths the first in handle order stays. Given an edk2
    // partition path, the drive matches 28 bytes and the partition 70; if both carry the protocol,
    // the partition wins and the end node remains.
    if (Best == nullptr || Size > BestSize) Best = H, BestSize = Size;
  }
  // On a miss neither *Device nor *DevicePath has been changed. On a match the new *DevicePath
  // points into the caller's own path; nothing is copied.
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Source + BestSize));
  return EFI_SUCCESS;
}

}  // namespace

// NULL means the protocol is absent, so an entry must not be stored with a NULL interface.
void *HandleRec::Find(const EFI_GUID &G) const {
  for (auto &[Guid, Interface] : Protocols)
    if (SameGuid(Guid, G)) return Interface;
  return nullptr;
}

void HandleRec::Remove(const EFI_GUID &G) {
  for (size_t I = 0; I < Protocols.size(); ++I)
    if (SameGuid(Protocols[I].first, G)) Protocols.erase(Protocols.begin() + I--);
}

// Sets the order the lookup services answer in. With one partition each on drives 0 and 1, it
// gives drive 1, its partition, drive 0, its partition, then images, the status code handle and
// the console.
std::vector<HandleRec *> detail::State::HandlesInOrder() {
  std::vector<HandleRec *> All;
  for (auto It = Drives.rbegin(); It != Drives.rend(); ++It) {
    auto &D = *It;
    All.push_back(&D->Handle);
    // A whole-disk volume shares its drive's handle, which is already listed; without this test
    // LocateHandleBuffer would return it twice.
    for (Volume *V : D->Volumes)
      if (V->Handle != &D->Handle) All.push_back(static_cast<HandleRec *>(V->Handle));
  }
  for (auto &I : Images) All.push_back(&I->Handle);
  All.push_back(&StatusCodeHandle);
  All.push_back(&ConsoleHandle);
  return All;
}

bool detail::State::IsHandle(EFI_HANDLE H) {
  if (H == nullptr) return false;
  for (HandleRec *R : HandlesInOrder())
    if (R == H) return true;
  return false;
}

// NULL for handles that are not volumes, including a drive that is partitioned. A whole-disk
// volume's drive handle does resolve, since the two are the same.
Volume *detail::State::VolumeOf(EFI_HANDLE H) {
  for (auto &V : Volumes)
    if (V->Handle == H) return V.get();
  return nullptr;
}

// Has to run before the constructor seals S.Bs, whose CRC covers these slots.
void InstallHandleServices(detail::State &S) {
  S.Bs.HandleProtocol = HandleProtocol;
  S.Bs.OpenProtocol = OpenProtocol;
  S.Bs.LocateProtocol = LocateProtocol;
  S.Bs.LocateHandleBuffer = LocateHandleBuffer;
  S.Bs.LocateDevicePath = LocateDevicePath;
}

// ---- topology

int Firmware::AddDrive() {
  auto D = std::make_unique<Drive>();
  D->Index = int(I_->Drives.size());
  D->Mmio = kFirstMmio - kMmioStride * uint64_t(D->Index);
  D->DevicePath = I_->Sw->VirtioHwPath ? VenHwPath(D->Mmio) : UbootDrivePath(D->Index);
  // The handle keeps a raw pointer into DevicePath, so that vector must not be resized afterwards.
  // The Drive itself is on the heap, so its address holds when Drives grows.
  D->Handle.Protocols = {{gEfiDevicePathProtocolGuid, D->DevicePath.data()}};
  InstallBlockDevice(D->Handle, D->Blocks, false, false);
  I_->Drives.push_back(std::move(D));
  return int(I_->Drives.size()) - 1;
}

EFI_HANDLE Firmware::AddVolume(int DriveIndex, const std::u16string &Label, const VolumeOptions &Options) {
  if (DriveIndex < 0 || size_t(DriveIndex) >= I_->Drives.size()) Fatal("AddVolume: no drive %d", DriveIndex);
  Drive &D = *I_->Drives[size_t(DriveIndex)];
  // Tested both ways: nothing may join a whole-disk volume, and a whole-disk volume may not join
  // partitions.
  if (D.WholeDisk != nullptr || (Options.WholeDisk && !D.Volumes.empty()))
    Fatal("AddVolume: a whole-disk volume must be its drive's only volume");
  auto V = std::make_unique<Volume>();
  V->OnDrive = &D;
  V->Label = Label;
  V->ReadOnly = Options.ReadOnly;
  V->Clusters = Options.Clusters;
  V->HasDevicePath = Options.WithDevicePath;
  V->ReportsNoLabel = Options.FirmwareReportsNoLabel;
  // The null parent marks the root; code that walks up through Parent stops there.
  V->Root = V->NewNode(u"", true, nullptr);
  V->Root->DirAttr = EFI_FILE_DIRECTORY;
  V->Root->SlotsUsed = Label.empty() ? 0 : 1;  // the label entry
  InstallSimpleFileSystem(*V);
  if (Options.WholeDisk) {
    V->Handle = &D.Handle;
    D.WholeDisk = V.get();
    // AddDrive created the block device as writable, before the volume's options were known, so
    // the flag is set here.
    D.Blocks.Media.ReadOnly = Options.ReadOnly;
    D.Handle.Protocols.push_back({gEfiSimpleFileSystemProtocolGuid, &V->Sfs});
  } else {
    // Numbers start at 1 and follow creation order. The volume joins D.Volumes further down, so
    // the size here does not include it yet.
    V->PartitionNumber = int(D.Volumes.size()) + 1;
    auto H = std::make_unique<HandleRec>();
    // Without a device path the handle gets no block device either, just the file system protocol.
    if (Options.WithDevicePath) {
      V->DevicePath = PartitionPath(D, V->PartitionNumber);
      H->Protocols = {{gEfiDevicePathProtocolGuid, V->DevicePath.data()}};
      InstallBlockDevice(*H, V->Blocks, true, Options.ReadOnly);
    }
    H->Protocols.push_back({gEfiSimpleFileSystemProtocolGuid, &V->Sfs});
    // The raw pointer is taken before the move, which empties H. LooseHandles then owns the
    // record, and V->Handle merely refers to it.
    V->Handle = H.get();
    I_->LooseHandles.push_back(std::move(H));
  }
  // The drive holds a plain pointer while I_->Volumes owns the volume. This line has to come
  // first, because V is null after the move.
  D.Volumes.push_back(V.get());
  I_->Volumes.push_back(std::move(V));
  return D.Volumes.back()->Handle;
}

VolumeView Firmware::View(EFI_HANDLE VolumeHandle) {
  Volume *V = I_->VolumeOf(VolumeHandle);
  if (V == nullptr) Fatal("View: %p is not a volume handle", VolumeHandle);
  return VolumeView(V);
}

EFI_HANDLE Firmware::CreateImage(EFI_HANDLE DeviceHandle) {
  auto Img = std::make_unique<Image>();
  Img->FilePath = FilePath(u"\\EFI\\BOOT\\BOOTARM.EFI");
  auto &L = Img->Loaded;
  L.Revision = 0x1000;
  L.SystemTable = &I_->St;
  L.DeviceHandle = DeviceHandle;
  // Points into the image's own FilePath buffer, so the path stays valid as long as the Image
  // does. Moving the unique_ptr into Images does not move the object.
  L.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Img->FilePath.data());
  L.ImageSize = 0x8000;
  L.ImageCodeType = EfiLoaderCode;
  L.ImageDataType = EfiLoaderData;
  // Measured: LoadedImage only; the image handle has no device path.
  Img->Handle.Protocols = {{gEfiLoadedImageProtocolGuid, &Img->Loaded}};
  I_->Images.push_back(std::move(Img));
  return &I_->Images.back()->Handle;
}

void Firmware::InstallDebugMask(EFI_HANDLE ImageHandle, UINTN Mask) {
  for (auto &Img : I_->Images) {
    if (&Img->Handle != ImageHandle) continue;
    // The protocol is created once per image. A second call skips this block and changes just the
    // mask, so interface pointers already handed out stay good and the handle gets no duplicate
    // entry.
    if (!Img->Mask) {
      Img->Mask = std::make_unique<Image::MaskProtocol>();
      Img->Mask->Proto.Revision = 0x10000;  // not measured: the protocol is absent on the device
      Img->Mask->Proto.GetDebugMask = GetDebugMask;
      Img->Mask->Proto.SetDebugMask = [](EFI_DEBUG_MASK_PROTOCOL *, UINTN) { return UnmodelledService("SetDebugMask"); };
      Img->Handle.Protocols.push_back({gEfiDebugMaskProtocolGuid, &Img->Mask->Proto});
    }
    Img->Mask->Mask = Mask;
    return;
  }
  Fatal("InstallDebugMask: %p is not an image handle", ImageHandle);
}

void Firmware::SetStatusCodeAvailable(bool Available) {
  I_->StatusCodeAvailable = Available;
  // Removing first makes the call repeatable: setting true twice still leaves one entry. The
  // handle stays in HandlesInOrder either way; only the protocol on it comes and goes.
  I_->StatusCodeHandle.Remove(gEfiStatusCodeRuntimeProtocolGuid);
  if (Available) I_->StatusCodeHandle.Protocols.push_back({gEfiStatusCodeRuntimeProtocolGuid, &I_->StatusCode});
}

}  // namespace hostfw
