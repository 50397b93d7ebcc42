/*
 * Finds a FAT volume's own label from its raw blocks. Block 0 is parsed into a byte range of the
 * root directory and, where present, a copy of the boot sector's label; that range is then read
 * block by block until the label entry, the end mark or the end of the range. The directory entry
 * wins over the boot sector copy, and with neither the label is empty. The boot sector must be
 * parsed first, because the same buffer then receives the directory blocks.
 */
#include "storage/FatVolumeLabel.h"

#include "firmware/Owners.h"

namespace {

// Boot sector fields shared by every FAT type.
constexpr UINTN kJump = 0x00;
constexpr UINTN kBytesPerSector = 0x0B;
constexpr UINTN kSectorsPerCluster = 0x0D;
constexpr UINTN kReservedSectors = 0x0E;
constexpr UINTN kFatCount = 0x10;
constexpr UINTN kRootEntries = 0x11;
constexpr UINTN kTotalSectors16 = 0x13;
constexpr UINTN kFatSectors16 = 0x16;
constexpr UINTN kTotalSectors32 = 0x20;
constexpr UINTN kSignature = 0x1FE;
// FAT12/16 extended fields.
constexpr UINTN kBootSignature16 = 0x26;
constexpr UINTN kLabel16 = 0x2B;
// FAT32 extended fields.
constexpr UINTN kFatSectors32 = 0x24;
constexpr UINTN kRootCluster = 0x2C;
constexpr UINTN kBootSignature32 = 0x42;
constexpr UINTN kLabel32 = 0x47;
constexpr UINT8 kExtendedBootSignature = 0x29;

// Both label fields end before the signature, so the single 512-byte size check covers every field
// read.
static_assert(kLabel16 + FAT_LABEL_BYTES <= kSignature && kLabel32 + FAT_LABEL_BYTES <= kSignature);
static_assert(kSignature + 2 == FAT_BOOT_SECTOR_BYTES);

// Directory entry fields.
constexpr UINTN kEntryAttribute = 11;
constexpr UINT8 kEntryEnd = 0x00;
constexpr UINT8 kEntryDeleted = 0xE5;
constexpr UINT8 kAttrVolumeId = 0x08;
constexpr UINT8 kAttrDirectory = 0x10;
constexpr UINT8 kAttrLongNameMask = 0x3F;
constexpr UINT8 kAttrLongName = 0x0F;
static_assert(FAT_LABEL_BYTES <= kEntryAttribute && kEntryAttribute < FAT_DIRECTORY_ENTRY_BYTES);

// The cluster counts that separate the FAT types.
constexpr UINT64 kFat16MinClusters = 4085;
constexpr UINT64 kFat32MinClusters = 65525;

constexpr UINT8 kNoName[FAT_LABEL_BYTES] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

// Built byte by byte because the fields are little-endian and some sit at odd offsets, such as
// 0x0B.
UINT32 Read16(const UINT8 *P) { return (UINT32)P[0] | ((UINT32)P[1] << 8); }
UINT32 Read32(const UINT8 *P) { return Read16(P) | (Read16(P + 2) << 16); }

// Low must be at least 1: zero would pass the bit test.
BOOLEAN IsPowerOfTwoIn(UINT32 Value, UINT32 Low, UINT32 High) {
  return Value >= Low && Value <= High && (Value & (Value - 1)) == 0 ? TRUE : FALSE;
}

// The cast loses nothing, since A is narrowed only when it is below a 32-bit value.
UINT32 Smaller(UINT64 A, UINT32 B) { return A < B ? (UINT32)A : B; }

// Byte loops of its own: the parsers need no firmware.
BOOLEAN SameLabel(const UINT8 *A, const UINT8 *B) {
  for (UINTN I = 0; I < FAT_LABEL_BYTES; I++)
    if (A[I] != B[I]) return FALSE;
  return TRUE;
}

}  // namespace

BOOLEAN ParseFatBootSector(const UINT8 *Sector, UINTN Size, FAT_LABEL_LOCATION *Location) {
  if (Size < FAT_BOOT_SECTOR_BYTES) return FALSE;
  if (Sector[kJump] != 0xEB && Sector[kJump] != 0xE9) return FALSE;
  if (Sector[kSignature] != 0x55 || Sector[kSignature + 1] != 0xAA) return FALSE;

  const UINT32 BytesPerSector = Read16(Sector + kBytesPerSector);
  const UINT32 SectorsPerCluster = Sector[kSectorsPerCluster];
  const UINT64 Reserved = Read16(Sector + kReservedSectors);
  const UINT64 Fats = Sector[kFatCount];
  const UINT64 RootEntries = Read16(Sector + kRootEntries);
  const UINT64 FatSectors16 = Read16(Sector + kFatSectors16);
  // The 32-bit field counts only when the 16-bit one is zero; on FAT12/16 these bytes belong to
  // other fields.
  const UINT64 FatSectors = FatSectors16 != 0 ? FatSectors16 : Read32(Sector + kFatSectors32);
  const UINT64 TotalSectors16 = Read16(Sector + kTotalSectors16);
  const UINT64 TotalSectors = TotalSectors16 != 0 ? TotalSectors16 : Read32(Sector + kTotalSectors32);
  if (!IsPowerOfTwoIn(BytesPerSector, 512, 4096) || !IsPowerOfTwoIn(SectorsPerCluster, 1, 128)) return FALSE;
  if (Reserved == 0 || Fats == 0 || FatSectors == 0) return FALSE;

  // Every count is at most 32 bits wide, so none of this overflows 64 bits.
  const UINT64 RootSectors = (RootEntries * FAT_DIRECTORY_ENTRY_BYTES + BytesPerSector - 1) / BytesPerSector;
  // The root region follows the reserved sectors and the FATs. With 1 reserved sector, 2 FATs of 9
  // sectors and 224 root entries of 32 bytes, it starts at sector 19, takes 14 sectors of 512
  // bytes, and data starts at 33.
  const UINT64 FirstRootSector = Reserved + Fats * FatSectors;
  const UINT64 FirstDataSector = FirstRootSector + RootSectors;
  // Keeps the unsigned subtraction below from wrapping.
  if (TotalSectors <= FirstDataSector) return FALSE;
  const UINT64 Clusters = (TotalSectors - FirstDataSector) / SectorsPerCluster;
  if (Clusters == 0) return FALSE;

  FAT_LABEL_LOCATION L = {};
  L.BytesPerSector = BytesPerSector;
  UINTN LabelField = 0;
  UINTN BootSignature = 0;
  // The cluster count alone decides the type: 2880 sectors with data from sector 33 and one sector
  // per cluster give 2847 clusters, so FAT12.
  if (Clusters < kFat32MinClusters) {
    if (RootEntries == 0) return FALSE;
    L.Type = Clusters < kFat16MinClusters ? FatType12 : FatType16;
    L.RootOffset = FirstRootSector * BytesPerSector;
    L.RootBytes = Smaller(RootEntries * FAT_DIRECTORY_ENTRY_BYTES, FAT_ROOT_SEARCH_BYTES);
    LabelField = kLabel16;
    BootSignature = kBootSignature16;
  } else {
    const UINT64 RootCluster = Read32(Sector + kRootCluster);
    // FAT32 leaves both 16-bit fields zero. Clusters are numbered from 2, so the last valid one is
    // Clusters + 1; testing for less than 2 first keeps the subtraction from wrapping.
    if (RootEntries != 0 || FatSectors16 != 0 || RootCluster < 2 || RootCluster - 2 >= Clusters) return FALSE;
    L.Type = FatType32;
    L.RootOffset = (FirstDataSector + (RootCluster - 2) * SectorsPerCluster) * BytesPerSector;
    L.RootBytes = Smaller((UINT64)SectorsPerCluster * BytesPerSector, FAT_ROOT_SEARCH_BYTES);
    LabelField = kLabel32;
    BootSignature = kBootSignature32;
  }
  // The label field exists only behind the 0x29 signature, and the "NO NAME" filler counts as no
  // label.
  if (Sector[BootSignature] == kExtendedBootSignature && !SameLabel(Sector + LabelField, kNoName)) {
    L.HasBootLabel = TRUE;
    for (UINTN I = 0; I < FAT_LABEL_BYTES; I++) L.BootLabel[I] = Sector[LabelField + I];
  }
  *Location = L;
  return TRUE;
}

// A tail shorter than 32 bytes is ignored. *Label points into Entries, so it must be used before
// that buffer is read into again.
FAT_ENTRY_SEARCH FindFatLabelEntry(const UINT8 *Entries, UINTN Bytes, const UINT8 **Label) {
  for (UINTN At = 0; At + FAT_DIRECTORY_ENTRY_BYTES <= Bytes; At += FAT_DIRECTORY_ENTRY_BYTES) {
    const UINT8 *Entry = Entries + At;
    if (Entry[0] == kEntryEnd) return FatEntryEnd;
    // A deleted entry keeps its attribute byte, so an old label would match below without this
    // skip.
    if (Entry[0] == kEntryDeleted) continue;
    const UINT8 Attribute = Entry[kEntryAttribute];
    // A long-name slot carries the volume-ID bit too.
    if ((Attribute & kAttrLongNameMask) == kAttrLongName) continue;
    if ((Attribute & (kAttrVolumeId | kAttrDirectory)) == kAttrVolumeId) {
      *Label = Entry;
      return FatEntryFound;
    }
  }
  // No end mark seen: the label may still follow in the next block.
  return FatEntryNotYet;
}

VOID FatLabelToString(const UINT8 *Field, CHAR16 *Label) {
  // Only trailing blanks go: "MY DATA" padded to 11 bytes gives 7 characters, and a field of
  // blanks gives an empty string.
  UINTN Length = FAT_LABEL_BYTES;
  while (Length > 0 && Field[Length - 1] == ' ') Length--;
  // Bytes above 0x7F are taken as their own code points.
  for (UINTN I = 0; I < Length; I++) Label[I] = (CHAR16)Field[I];
  Label[Length] = 0;
}

EFI_STATUS ReadFatVolumeLabel(EFI_HANDLE Volume, CHAR16 *Label) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Volume, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
  if (EFI_ERROR(Status)) return Status;
  const UINT32 MediaId = BlockIo->Media->MediaId;
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  const EFI_LBA LastBlock = BlockIo->Media->LastBlock;
  // Also ensures that one block holds the whole 512-byte boot sector.
  if (!IsPowerOfTwoIn(BlockSize, FAT_MIN_BLOCK_BYTES, FAT_MAX_BLOCK_BYTES)) return EFI_UNSUPPORTED;

  // U-Boot refuses a buffer that is not aligned to IoAlign (512 there); the
  // pool aligns to 8 only, so the block is placed inside a larger one.
  const UINT32 IoAlign = BlockIo->Media->IoAlign > 1 ? BlockIo->Media->IoAlign : 1;
  if (!IsPowerOfTwoIn(IoAlign, 1, FAT_MAX_BLOCK_BYTES)) return EFI_UNSUPPORTED;

  // One block at a time: the boot sector, then the root directory.
  PoolOwner<UINT8> Pool = Allocate<UINT8>(BlockSize + IoAlign - 1);
  if (!Pool) return EFI_OUT_OF_RESOURCES;
  // Moves up to the next aligned address: with IoAlign 512, a pool address ending in 0x008 moves
  // up 504 bytes. The outer remainder turns a full step of 512 into 0 when the address is already
  // aligned, so the IoAlign - 1 spare bytes suffice.
  UINT8 *const Block = Pool.Get() + ((IoAlign - (UINT32)(uintptr_t)Pool.Get() % IoAlign) % IoAlign);
  Status = BlockIo->ReadBlocks(BlockIo, MediaId, 0, BlockSize, Block);
  if (EFI_ERROR(Status)) return Status;
  FAT_LABEL_LOCATION Location;
  if (!ParseFatBootSector(Block, BlockSize, &Location)) return EFI_UNSUPPORTED;

  const UINT64 End = Location.RootOffset + Location.RootBytes;
  // Offsets are in bytes because the FAT sector and the device block may differ in size. A root at
  // byte 9728 on 4096-byte blocks starts in block 2 with Skip 1536 and takes at most 2560 bytes;
  // later rounds start on a block boundary.
  for (UINT64 Offset = Location.RootOffset; Offset < End;) {
    const EFI_LBA Lba = Offset / BlockSize;
    // A boot sector may describe a root that lies beyond the device.
    if (Lba > LastBlock) return EFI_VOLUME_CORRUPTED;
    Status = BlockIo->ReadBlocks(BlockIo, MediaId, Lba, BlockSize, Block);
    if (EFI_ERROR(Status)) return Status;
    // The root starts on a sector, so the skip and the part taken are whole entries.
    const UINT32 Skip = (UINT32)(Offset % BlockSize);
    // At least one byte is taken each round, since Offset is below End and Skip below BlockSize,
    // so the loop ends.
    const UINT32 Take = Smaller(End - Offset, BlockSize - Skip);
    const UINT8 *Entry = nullptr;
    const FAT_ENTRY_SEARCH Search = FindFatLabelEntry(Block + Skip, Take, &Entry);
    if (Search == FatEntryFound) {
      FatLabelToString(Entry, Label);
      return EFI_SUCCESS;
    }
    // Nothing after the end mark is in use, so the search goes straight to the boot sector's
    // label.
    if (Search == FatEntryEnd) break;
    Offset += Take;
  }
  if (Location.HasBootLabel) {
    FatLabelToString(Location.BootLabel, Label);
  } else {
    Label[0] = 0;
  }
  return EFI_SUCCESS;
}
