// A simulated device for product tests: one drive holding the image partition
// and the OS partition, both empty, the driver library initialised on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/EfiDriverLib.h"
#include "tests/support/FixtureDump.h"
#include "tools/zelmark/SimulatedDevice.h"

class SimTest : public ::testing::Test {
 protected:
  // The firmware family the device answers as (edk2 unless told).
  explicit SimTest(hostfw::Profile Family = hostfw::Profile::Edk2) : Device(EmptyOn(Family)) {}
  static zelmark::DeviceLayout EmptyOn(hostfw::Profile Family) {
    zelmark::DeviceLayout Layout = zelmark::DeviceLayout::Empty();
    Layout.Firmware = Family;
    return Layout;
  }
  // Called by each test once its files are in place.
  void Init() {
    testsupport::DumpFixture(Fw, ImagePart, OsPart);
    Image = Device.Image();
    ASSERT_EQ(Device.InitializeLibrary(), EFI_SUCCESS);
  }
  // Nothing may stay open or allocated once an operation has returned.
  // Each state a test leaves the device in is a fixture too.
  void TearDown() override { testsupport::DumpFixture(Fw, ImagePart, OsPart); }
  void ExpectNothingHeld() {
    testsupport::DumpFixture(Fw, ImagePart, OsPart);
    EXPECT_EQ(Fw.OpenFileHandles(), 0u);
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  }
  std::string Console() const { return Fw.ConsoleUtf8(); }
  static std::vector<uint8_t> Bytes(const std::string &S) { return std::vector<uint8_t>(S.begin(), S.end()); }

  // The CLI's device builder, both partitions empty.
  zelmark::SimulatedDevice Device;
  hostfw::Firmware &Fw = Device.Firmware();
  EFI_HANDLE ImagePart = Device.ImagePartition();
  EFI_HANDLE OsPart = Device.OsPartition();
  EFI_HANDLE Image = nullptr;
};
