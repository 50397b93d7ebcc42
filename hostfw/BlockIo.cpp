// Block I/O and Disk I/O reads. A volume's blocks are those of a FAT16
// volume made as mkfs.vfat makes the measured 20 MiB ones (512-byte sectors,
// 4 reserved, 2 FATs, 512 root entries, 2048-byte clusters), synthesized
// from the volume's label and size: the boot sector and the root directory's
// label entry carry the label; the FATs start with their media entries;
// every other byte is zero (the files live in the simulator's tree, not
// here). A drive's blocks are the GPT disk tools/disk/make-disk.sh builds:
// a protective MBR, both GPT headers and entry arrays, and its volumes at
// their partitions' offsets.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>
#include <zlib.h>

#include "hostfw/Internal.h"

namespace hostfw {

namespace {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kReservedSectors = 4;
constexpr uint32_t kFats = 2;
constexpr uint32_t kRootSectors = kRootSlots * kDirSlotBytes / kSectorBytes;
constexpr uint64_t kMaxFat16Clusters = 65524;

using Sector = std::array<uint8_t, kSectorBytes>;

struct Layout {
  uint32_t SectorsPerCluster = kClusterBytes / kSectorBytes;
  uint64_t Clusters = 0;
  uint32_t FatSectors = 0;
  uint64_t TotalSectors = 0;
  uint64_t RootSector() const { return kReservedSectors + uint64_t(kFats) * FatSectors; }
};

// The volume's size in FAT16 terms; larger clusters where 2048-byte ones
// would outnumber what FAT16 can count.
Layout LayoutOf(const Volume &V) {
  Layout L;
  const uint64_t DataSectors = V.Clusters * (kClusterBytes / kSectorBytes);
  L.Clusters = V.Clusters;
  while (L.Clusters > kMaxFat16Clusters && L.SectorsPerCluster < 128) {
    L.SectorsPerCluster *= 2;
    L.Clusters = DataSectors / L.SectorsPerCluster;
  }
  L.FatSectors = uint32_t((2 * (L.Clusters + 2) + kSectorBytes - 1) / kSectorBytes);
  L.TotalSectors = L.RootSector() + kRootSectors + L.Clusters * L.SectorsPerCluster;
  return L;
}

void Put(uint8_t *At, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) At[I] = uint8_t(Value >> (8 * I));
}

// The label as FAT stores it: 11 bytes, blank-padded.
std::array<uint8_t, 11> LabelField(const std::u16string &Label) {
  std::array<uint8_t, 11> Field;
  Field.fill(' ');
  for (size_t I = 0; I < Label.size() && I < Field.size(); ++I) Field[I] = Label[I] <= 0xFF ? uint8_t(Label[I]) : '_';
  return Field;
}

Sector BootSector(const Volume &V, const Layout &L) {
  Sector S{};
  std::memcpy(S.data(), "\xEB\x3C\x90mkfs.fat", 11);
  Put(&S[0x0B], kSectorBytes, 2);
  S[0x0D] = uint8_t(L.SectorsPerCluster);
  Put(&S[0x0E], kReservedSectors, 2);
  S[0x10] = kFats;
  Put(&S[0x11], kRootSlots, 2);
  if (L.TotalSectors <= 0xFFFF) {
    Put(&S[0x13], L.TotalSectors, 2);
  } else {
    Put(&S[0x20], L.TotalSectors, 4);
  }
  S[0x15] = 0xF8;
  Put(&S[0x16], L.FatSectors, 2);
  Put(&S[0x18], 32, 2);  // sectors per track
  Put(&S[0x1A], 64, 2);  // heads
  S[0x24] = 0x80;        // drive number
  S[0x26] = 0x29;        // extended boot signature: serial, label and type follow
  Put(&S[0x27], 0x5A4D0000u | uint32_t(V.PartitionNumber), 4);
  const auto Field = V.Label.empty() ? LabelField(u"NO NAME") : LabelField(V.Label);
  std::memcpy(&S[0x2B], Field.data(), Field.size());
  std::memcpy(&S[0x36], "FAT16   ", 8);
  S[0x1FE] = 0x55;
  S[0x1FF] = 0xAA;
  return S;
}

Sector SectorAt(const Volume &V, const Layout &L, uint64_t Number) {
  if (Number == 0) return BootSector(V, L);
  Sector S{};
  if (Number == kReservedSectors || Number == kReservedSectors + L.FatSectors) {
    Put(&S[0], 0xFFFFFFF8u, 4);  // the media entry and the end-of-chain entry of clusters 0 and 1
  } else if (Number == L.RootSector() && !V.Label.empty()) {
    const auto Field = LabelField(V.Label);
    std::memcpy(&S[0], Field.data(), Field.size());
    S[11] = 0x08;  // volume label
  }
  return S;
}

// ---- the drive: a GPT disk

constexpr uint32_t kGptEntries = 128;
constexpr uint32_t kGptEntryBytes = 128;
constexpr uint64_t kGptEntrySectors = kGptEntries * kGptEntryBytes / kSectorBytes;
constexpr uint32_t kGptHeaderBytes = 92;
// As make-disk.sh gives them: its fixed disk GUID, the EFI system partition type for
// partition 1 and basic data for the others.
constexpr EFI_GUID kDiskGuid = {0x5A454C4D, 0x4152, 0x4B00, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
constexpr EFI_GUID kEspType = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
constexpr EFI_GUID kDataType = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};

void PutGuid(uint8_t *At, const EFI_GUID &G) { std::memcpy(At, &G, sizeof(G)); }

// The partitions that fit the disk, in partition order.
std::vector<const Volume *> PartitionsOf(const Drive &D) {
  std::vector<const Volume *> Parts;
  for (const Volume *V : D.Volumes)
    if (PartitionStartLba(V->PartitionNumber) + kPartitionBlocks <= kDiskBlocks - 1 - kGptEntrySectors) Parts.push_back(V);
  return Parts;
}

std::vector<uint8_t> GptEntries(const Drive &D) {
  std::vector<uint8_t> Entries(kGptEntries * kGptEntryBytes, 0);
  for (const Volume *V : PartitionsOf(D)) {
    uint8_t *E = &Entries[size_t(V->PartitionNumber - 1) * kGptEntryBytes];
    PutGuid(E, V->PartitionNumber == 1 ? kEspType : kDataType);
    PutGuid(E + 16, PartitionGuid(D, V->PartitionNumber));
    Put(E + 32, PartitionStartLba(V->PartitionNumber), 8);
    Put(E + 40, PartitionStartLba(V->PartitionNumber) + kPartitionBlocks - 1, 8);
  }
  return Entries;
}

Sector GptHeader(const Drive &D, bool Backup) {
  const uint64_t Last = kDiskBlocks - 1;
  const std::vector<uint8_t> Entries = GptEntries(D);
  Sector S{};
  std::memcpy(&S[0], "EFI PART", 8);
  Put(&S[8], 0x00010000, 4);
  Put(&S[12], kGptHeaderBytes, 4);
  Put(&S[24], Backup ? Last : 1, 8);
  Put(&S[32], Backup ? 1 : Last, 8);
  Put(&S[40], 2 + kGptEntrySectors, 8);
  Put(&S[48], Last - 1 - kGptEntrySectors, 8);
  PutGuid(&S[56], kDiskGuid);
  Put(&S[72], Backup ? Last - kGptEntrySectors : 2, 8);
  Put(&S[80], kGptEntries, 4);
  Put(&S[84], kGptEntryBytes, 4);
  Put(&S[88], uint32_t(crc32(0, Entries.data(), uInt(Entries.size()))), 4);
  Put(&S[16], uint32_t(crc32(0, S.data(), kGptHeaderBytes)), 4);
  return S;
}

Sector ProtectiveMbr() {
  Sector S{};
  uint8_t *P = &S[0x1BE];
  P[1] = 0x00, P[2] = 0x02, P[3] = 0x00;  // CHS of LBA 1
  P[4] = 0xEE;
  P[5] = 0xFF, P[6] = 0xFF, P[7] = 0xFF;
  Put(P + 8, 1, 4);
  Put(P + 12, kDiskBlocks - 1, 4);
  S[0x1FE] = 0x55;
  S[0x1FF] = 0xAA;
  return S;
}

Sector DriveSector(const Drive &D, uint64_t Number) {
  if (D.WholeDisk != nullptr) return SectorAt(*D.WholeDisk, LayoutOf(*D.WholeDisk), Number);
  const uint64_t Last = kDiskBlocks - 1;
  if (Number == 0) return ProtectiveMbr();
  if (Number == 1 || Number == Last) return GptHeader(D, Number == Last);
  const uint64_t EntryArray = Number >= 2 && Number < 2 + kGptEntrySectors ? Number - 2
                              : Number >= Last - kGptEntrySectors && Number < Last ? Number - (Last - kGptEntrySectors)
                                                                                    : kGptEntrySectors;
  Sector S{};
  if (EntryArray < kGptEntrySectors) {
    const std::vector<uint8_t> Entries = GptEntries(D);
    std::memcpy(S.data(), &Entries[EntryArray * kSectorBytes], kSectorBytes);
    return S;
  }
  for (const Volume *V : PartitionsOf(D)) {
    const uint64_t Start = PartitionStartLba(V->PartitionNumber);
    if (Number >= Start && Number < Start + kPartitionBlocks) return SectorAt(*V, LayoutOf(*V), Number - Start);
  }
  return S;
}

// ---- the protocols

// Whose blocks a Block I/O or Disk I/O instance reads.
struct Source {
  const Volume *Vol = nullptr;  // a partition's
  const Drive *OnDrive = nullptr;  // else a drive's
  const EFI_BLOCK_IO_MEDIA *Media = nullptr;
};

Source SourceOf(detail::State &S, const void *Protocol, bool Disk) {
  auto Matches = [&](const BlockDevice &B) { return Disk ? Protocol == &B.DiskIo : Protocol == &B.BlockIo; };
  for (auto &D : S.Drives) {
    if (Matches(D->Blocks)) return {nullptr, D.get(), &D->Blocks.Media};
    for (const Volume *V : D->Volumes)
      if (V->Handle != &D->Handle && Matches(V->Blocks)) return {V, nullptr, &V->Blocks.Media};
  }
  Fatal("a block read through %p, which is no Block I/O or Disk I/O the firmware made", Protocol);
}

// Copies the bytes at Offset of the source's blocks.
void CopyBytes(const Source &From, uint64_t Offset, UINTN Size, uint8_t *Out) {
  std::optional<Layout> L;
  if (From.Vol != nullptr) L = LayoutOf(*From.Vol);
  for (uint64_t Done = 0; Done < Size;) {
    const uint64_t At = Offset + Done;
    const Sector Bytes = From.Vol != nullptr ? SectorAt(*From.Vol, *L, At / kSectorBytes) : DriveSector(*From.OnDrive, At / kSectorBytes);
    const uint64_t Skip = At % kSectorBytes;
    const uint64_t Take = std::min<uint64_t>(kSectorBytes - Skip, Size - Done);
    std::memcpy(Out + Done, Bytes.data() + Skip, Take);
    Done += Take;
  }
}

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  auto &S = Now();
  if (This == nullptr) Fatal("ReadBlocks with a NULL This");
  const Source From = SourceOf(S, This, false);
  Gate G = S.Enter(Service::ReadBlocks);
  if (G.Fail) return *G.Fail;
  // The checks in the order the Block I/O protocol defines them; edk2 checks no MediaId (measured).
  const EFI_BLOCK_IO_MEDIA &M = *From.Media;
  if (S.Sw->BlockIoChecksMediaId && MediaId != M.MediaId) return EFI_MEDIA_CHANGED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize == 0) return EFI_SUCCESS;
  if (BufferSize % M.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const uint64_t Blocks = BufferSize / M.BlockSize;
  if (Lba > M.LastBlock || Blocks - 1 > M.LastBlock - Lba) return EFI_INVALID_PARAMETER;
  if (M.IoAlign > 1 && uintptr_t(Buffer) % M.IoAlign != 0) return EFI_INVALID_PARAMETER;
  CopyBytes(From, Lba * M.BlockSize, BufferSize, static_cast<uint8_t *>(Buffer));
  return EFI_SUCCESS;
}

// Assumptions: Disk I/O judges MediaId as Block I/O does, and a NULL buffer is INVALID_PARAMETER.
EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer) {
  auto &S = Now();
  if (This == nullptr) Fatal("ReadDisk with a NULL This");
  const Source From = SourceOf(S, This, true);
  Gate G = S.Enter(Service::ReadDisk);
  if (G.Fail) return *G.Fail;
  const EFI_BLOCK_IO_MEDIA &M = *From.Media;
  if (S.Sw->BlockIoChecksMediaId && MediaId != M.MediaId) return EFI_MEDIA_CHANGED;
  const uint64_t End = (M.LastBlock + 1) * M.BlockSize;
  if (Offset > End || BufferSize > End - Offset) return EFI_INVALID_PARAMETER;
  if (BufferSize == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  CopyBytes(From, Offset, BufferSize, static_cast<uint8_t *>(Buffer));
  return EFI_SUCCESS;
}

}  // namespace

void InstallBlockDevice(HandleRec &Handle, BlockDevice &Blocks, bool Partition, bool ReadOnly) {
  const ProfileSwitches &Sw = *Now().Sw;
  EFI_BLOCK_IO_MEDIA &M = Blocks.Media;
  M = {};
  M.MediaId = Sw.BlockIoMediaId;
  M.MediaPresent = TRUE;
  M.LogicalPartition = Partition;
  M.ReadOnly = ReadOnly;
  M.BlockSize = kSectorBytes;
  M.IoAlign = Sw.BlockIoAlign;
  M.LastBlock = (Partition ? kPartitionBlocks : kDiskBlocks) - 1;
  EFI_BLOCK_IO_PROTOCOL &B = Blocks.BlockIo;
  B.Revision = Sw.BlockIoRevision;
  B.Media = &M;
  // The product only reads; the rest is not modelled.
  B.Reset = [](EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return UnmodelledService("BlockIo->Reset"); };
  B.ReadBlocks = ReadBlocks;
  B.WriteBlocks = [](EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, VOID *) { return UnmodelledService("BlockIo->WriteBlocks"); };
  B.FlushBlocks = [](EFI_BLOCK_IO_PROTOCOL *) { return UnmodelledService("BlockIo->FlushBlocks"); };
  Handle.Protocols.push_back({gEfiBlockIoProtocolGuid, &B});
  if (!Sw.DiskIo) return;
  EFI_DISK_IO_PROTOCOL &D = Blocks.DiskIo;
  D.Revision = 0x10000;
  D.ReadDisk = ReadDisk;
  D.WriteDisk = [](EFI_DISK_IO_PROTOCOL *, UINT32, UINT64, UINTN, VOID *) { return UnmodelledService("DiskIo->WriteDisk"); };
  Handle.Protocols.push_back({gEfiDiskIoProtocolGuid, &D});
}

}  // namespace hostfw
