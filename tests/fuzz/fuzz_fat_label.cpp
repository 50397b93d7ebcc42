// A volume's boot sector and root directory through ReadFatVolumeLabel, and
// the same bytes through the two parsers. Input: a block-size byte, a
// last-block byte, the boot sector, then the root directory's bytes, which
// the device serves where the boot sector places the root.
#include "storage/FatVolumeLabel.h"
#include "tests/fuzz/FuzzDevice.h"
#include "tests/support/ImageBlockDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t *Volume = Data + 2;
  const size_t VolumeSize = Size - 2;

  FAT_LABEL_LOCATION L = {};
  const bool Fat = ParseFatBootSector(Volume, UINTN(VolumeSize), &L);
  if (Fat && (L.Type == FatTypeNone || L.RootBytes > FAT_ROOT_SEARCH_BYTES || L.RootBytes % FAT_DIRECTORY_ENTRY_BYTES != 0 ||
              L.RootOffset % L.BytesPerSector != 0))
    std::abort();
  const UINT8 *Entry = nullptr;
  if (FindFatLabelEntry(Volume, UINTN(VolumeSize), &Entry) == FatEntryFound &&
      (Entry < Volume || Entry + FAT_DIRECTORY_ENTRY_BYTES > Volume + VolumeSize))
    std::abort();

  FuzzDevice D;
  D.Init();
  ImageBlockDevice Device;
  Device.BlockSize = 256u << (Data[0] & 7);
  Device.LastBlock = (1ull << (Data[1] % 40)) + Data[1];
  const size_t BootBytes = VolumeSize < FAT_BOOT_SECTOR_BYTES ? VolumeSize : FAT_BOOT_SECTOR_BYTES;
  Device.Runs = {{0, std::vector<uint8_t>(Volume, Volume + BootBytes)},
                 {Fat ? L.RootOffset : FAT_BOOT_SECTOR_BYTES, std::vector<uint8_t>(Volume + BootBytes, Volume + VolumeSize)}};
  Device.Attach(D.OsPart);
  CHAR16 Label[FAT_LABEL_CHARS + 1];
  Label[FAT_LABEL_CHARS] = 0xBEEF;
  if (!EFI_ERROR(ReadFatVolumeLabel(D.OsPart, Label))) {
    UINTN Length = 0;
    while (Length < FAT_LABEL_CHARS && Label[Length] != 0) Length++;
    if (Length > FAT_LABEL_BYTES) std::abort();
  }
  if (Label[FAT_LABEL_CHARS] != 0xBEEF || Device.BadRequests != 0 || Device.LargestRead > FAT_MAX_BLOCK_BYTES ||
      Device.Reads > 2 + FAT_ROOT_SEARCH_BYTES / FAT_MIN_BLOCK_BYTES)
    std::abort();
  D.CheckNothingHeld();
  return 0;
}
