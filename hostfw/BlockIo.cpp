// Block I/O ReadBlocks on a volume: the blocks of a FAT16 volume made as
// mkfs.vfat makes the measured 20 MiB ones (512-byte sectors, 4 reserved,
// 2 FATs, 512 root entries, 2048-byte clusters), synthesized from the
// volume's label and size. The boot sector and the root directory's label
// entry carry the label; the FATs start with their media entries; every
// other byte is zero (the files live in the simulator's tree, not here).
#include <algorithm>
#include <array>
#include <cstring>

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

// The volume whose Block I/O this is: a partition's, or a whole-disk volume's drive's.
Volume *VolumeOfBlockIo(detail::State &S, const EFI_BLOCK_IO_PROTOCOL *This) {
  for (auto &V : S.Volumes) {
    if (&V->BlockIo == This) return V.get();
    if (V->OnDrive != nullptr && V->OnDrive->WholeDisk == V.get() && &V->OnDrive->BlockIo == This) return V.get();
  }
  return nullptr;
}

}  // namespace

EFI_STATUS EFIAPI ReadVolumeBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  auto &S = Now();
  if (This == nullptr) Fatal("ReadBlocks with a NULL This");
  Volume *V = VolumeOfBlockIo(S, This);
  // A partitioned drive's own blocks (the partition table) are not modelled.
  if (V == nullptr) return UnmodelledService("BlockIo->ReadBlocks on a drive");
  Gate G = S.Enter(Service::ReadBlocks);
  if (G.Fail) return *G.Fail;
  // The checks in the order the UEFI specification lists them.
  const EFI_BLOCK_IO_MEDIA &M = *This->Media;
  if (MediaId != M.MediaId) return EFI_MEDIA_CHANGED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize == 0) return EFI_SUCCESS;
  if (BufferSize % M.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const uint64_t Blocks = BufferSize / M.BlockSize;
  if (Lba > M.LastBlock || Blocks - 1 > M.LastBlock - Lba) return EFI_INVALID_PARAMETER;

  const Layout L = LayoutOf(*V);
  auto *Out = static_cast<uint8_t *>(Buffer);
  const uint64_t First = Lba * M.BlockSize;
  for (uint64_t Done = 0; Done < BufferSize;) {
    const uint64_t Offset = First + Done;
    const Sector Bytes = SectorAt(*V, L, Offset / kSectorBytes);
    const uint64_t Skip = Offset % kSectorBytes;
    const uint64_t Take = std::min<uint64_t>(kSectorBytes - Skip, BufferSize - Done);
    std::memcpy(Out + Done, Bytes.data() + Skip, Take);
    Done += Take;
  }
  return EFI_SUCCESS;
}

}  // namespace hostfw
