// A simulated device for product tests: one drive holding the image partition
// and the OS partition, the driver library initialised on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drive = Fw.AddDrive();
    ImagePart = Fw.AddVolume(Drive, u"IMAGES");
    OsPart = Fw.AddVolume(Drive, u"CEKERNEL");
  }
  // Called by each test once its topology is complete.
  void Init() {
    Image = Fw.CreateImage(ImagePart);
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
  }
  // Nothing may stay open or allocated once an operation has returned.
  void ExpectNothingHeld() {
    EXPECT_EQ(Fw.OpenFileHandles(), 0u);
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  }
  std::string Console() const { return Fw.ConsoleUtf8(); }
  static std::vector<uint8_t> Bytes(const std::string &S) { return std::vector<uint8_t>(S.begin(), S.end()); }

  hostfw::Firmware Fw;
  int Drive = 0;
  EFI_HANDLE ImagePart = nullptr;
  EFI_HANDLE OsPart = nullptr;
  EFI_HANDLE Image = nullptr;
};
