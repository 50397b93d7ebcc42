// A fresh simulated device per fuzz input; anything the product leaves open
// or allocated afterwards is a finding, reported as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/EfiDriverLib.h"
#include "tools/zelmark/SimulatedDevice.h"

struct FuzzDevice {
  FuzzDevice() {
    // Containers may declare up to 4 GiB of output; keep the fuzzer's memory bounded.
    Fw.SetPoolLimit(64ull << 20);
  }
  void Init() { Device.InitializeLibrary(); }
  void CheckNothingHeld() const {
    if (Fw.OpenFileHandles() != 0 || Fw.LivePoolBlocks() != 0) {
      std::fprintf(stderr, "leak: %zu open handles, %zu pool blocks\n", Fw.OpenFileHandles(), Fw.LivePoolBlocks());
      std::abort();
    }
  }
  static std::vector<uint8_t> Bytes(const uint8_t *Data, size_t Size) { return std::vector<uint8_t>(Data, Data + Size); }

  // The CLI's device builder, both partitions empty.
  zelmark::SimulatedDevice Device{zelmark::DeviceLayout::Empty()};
  hostfw::Firmware &Fw = Device.Firmware();
  EFI_HANDLE ImagePart = Device.ImagePartition();
  EFI_HANDLE OsPart = Device.OsPartition();
  EFI_HANDLE Image = Device.Image();
};
