// A simulated volume's Block I/O turned into a device that serves a sparse
// image: byte runs at offsets, zeros elsewhere, with the block size and last
// block a test chooses. Every request is checked as the UEFI rules say and
// recorded, so a test can bound what the product read.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/EfiDriverLib.h"

struct ImageBlockDevice {
  struct Run {
    uint64_t Offset;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Run> Runs;
  uint32_t BlockSize = 512;
  uint64_t LastBlock = 40959;
  uint64_t FailRead = 0;  // this read (1-based) answers DEVICE_ERROR; 0: none
  // What was asked.
  uint64_t Reads = 0;
  uint64_t LargestRead = 0;
  uint64_t BadRequests = 0;  // requests the UEFI rules refuse

  // Takes over the volume's Block I/O; the firmware must outlive the device's use.
  void Attach(EFI_HANDLE Volume) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Volume, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) return;
    Active() = this;
    BlockIo->ReadBlocks = Read;
    BlockIo->Media->BlockSize = BlockSize;
    BlockIo->Media->LastBlock = LastBlock;
  }

  static ImageBlockDevice *&Active() {
    static ImageBlockDevice *Device = nullptr;
    return Device;
  }

  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
    ImageBlockDevice &D = *Active();
    ++D.Reads;
    if (BufferSize > D.LargestRead) D.LargestRead = BufferSize;
    if (MediaId != This->Media->MediaId) return ++D.BadRequests, EFI_MEDIA_CHANGED;
    if (Buffer == nullptr || BufferSize % D.BlockSize != 0) return ++D.BadRequests, EFI_BAD_BUFFER_SIZE;
    const uint64_t Blocks = BufferSize / D.BlockSize;
    if (Blocks == 0 || Lba > D.LastBlock || Blocks - 1 > D.LastBlock - Lba) return ++D.BadRequests, EFI_INVALID_PARAMETER;
    if (D.Reads == D.FailRead) return EFI_DEVICE_ERROR;
    const uint64_t Start = Lba * D.BlockSize;
    auto *Out = static_cast<uint8_t *>(Buffer);
    std::memset(Out, 0, BufferSize);
    for (const Run &R : D.Runs) {
      const uint64_t From = R.Offset > Start ? R.Offset : Start;
      const uint64_t RunEnd = R.Offset + R.Bytes.size(), End = Start + BufferSize;
      const uint64_t To = RunEnd < End ? RunEnd : End;
      if (From < To) std::memcpy(Out + (From - Start), R.Bytes.data() + (From - R.Offset), To - From);
    }
    return EFI_SUCCESS;
  }
};
