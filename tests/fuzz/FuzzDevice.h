// A fresh simulated device per fuzz input; anything the product leaves open
// or allocated afterwards is a finding, reported as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"

struct FuzzDevice {
  FuzzDevice() {
    int Drive = Fw.AddDrive();
    ImagePart = Fw.AddVolume(Drive, u"IMAGES");
    OsPart = Fw.AddVolume(Drive, u"CEKERNEL");
    // Containers may declare up to 4 GiB of output; keep the fuzzer's memory bounded.
    Fw.SetPoolLimit(64ull << 20);
  }
  void Init() {
    Image = Fw.CreateImage(ImagePart);
    EfiInitializeDriverLib(Image, Fw.SystemTable());
  }
  void CheckNothingHeld() const {
    if (Fw.OpenFileHandles() != 0 || Fw.LivePoolBlocks() != 0) {
      std::fprintf(stderr, "leak: %zu open handles, %zu pool blocks\n", Fw.OpenFileHandles(), Fw.LivePoolBlocks());
      std::abort();
    }
  }
  static std::vector<uint8_t> Bytes(const uint8_t *Data, size_t Size) { return std::vector<uint8_t>(Data, Data + Size); }

  hostfw::Firmware Fw;
  EFI_HANDLE ImagePart = nullptr;
  EFI_HANDLE OsPart = nullptr;
  EFI_HANDLE Image = nullptr;
};
