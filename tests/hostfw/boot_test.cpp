// The system table, pool, CRC-32, memory helpers and console of the simulator.
#include <gtest/gtest.h>

#include <cstring>

#include "hostfw/HostFirmware.h"

using namespace hostfw;

namespace {

// Calls the simulator's boot services and console through the system table, as firmware code
// would, and compares the results with the counters and captures that the Firmware object keeps.
// Each fixture test gets a fresh Firmware, so pool totals, call counts and console text begin
// anew. Bs is initialised from Fw and must stay declared after it. The last test works without the
// fixture, because the process allows one live Firmware at a time.
class BootTest : public ::testing::Test {
 protected:
  Firmware Fw;
  EFI_BOOT_SERVICES *Bs = Fw.SystemTable()->BootServices;
};

TEST_F(BootTest, SystemTableIdentifiesEdk2) {
  EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  EXPECT_EQ(std::u16string(St->FirmwareVendor), u"EDK II");
  EXPECT_EQ(St->FirmwareRevision, 0x10000u);
  EXPECT_EQ(St->Hdr.Revision, 0x20046u);
  EXPECT_EQ(St->Hdr.Signature, 0x5453595320494249ull);
  ASSERT_NE(St->RuntimeServices, nullptr);
  ASSERT_NE(St->ConOut, nullptr);
  EXPECT_EQ(Bs->Hdr.Signature, 0x56524553544F4F42ull);
}

TEST_F(BootTest, EveryBootServiceSlotIsFilled) {
  // The service table is viewed as a plain array of pointers that begins right after the table
  // header, so a slot index is the member's offset less the header size, divided by the pointer
  // size.
  auto *Slots = reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(Bs) + sizeof(EFI_TABLE_HEADER));
  size_t Count = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
  size_t ReservedSlot = (offsetof(EFI_BOOT_SERVICES, Reserved) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
  for (size_t I = 0; I < Count; ++I) {
    // Reserved is a member without a service behind it, so a null there is no failure.
    if (I == ReservedSlot) continue;
    EXPECT_NE(Slots[I], nullptr) << "slot " << I;
  }
}

TEST_F(BootTest, UnmodelledServiceAnswersWithItsOwnStatusAndSaysSo) {
  testing::internal::CaptureStderr();
  // A service without a model still has a callable slot. The call returns a status of its own,
  // names the service on stderr and is counted under Service::Unmodelled.
  EXPECT_EQ(Bs->Stall(10), kUnmodelledStatus);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hostfw: unmodelled service Stall\n");
  EXPECT_EQ(Fw.CallCount(Service::Unmodelled), 1u);
}

TEST_F(BootTest, PoolTypes) {
  // The values sit on the edges of the accepted ranges: 15 passes and 16 fails, 0x7FFFFFFF passes
  // and 0x6FFFFFFF fails. Type 7 is refused although it lies inside the low range.
  struct Case {
    UINT32 Type;
    EFI_STATUS Expected;
  } Cases[] = {
      {EfiBootServicesData, EFI_SUCCESS}, {EfiLoaderData, EFI_SUCCESS},        {15, EFI_SUCCESS},
      {0x7FFFFFFF, EFI_SUCCESS},          {7, EFI_INVALID_PARAMETER},          {16, EFI_INVALID_PARAMETER},
      {0x6FFFFFFF, EFI_INVALID_PARAMETER},
  };
  for (auto &C : Cases) {
    // A recognisable non-null value shows whether the call wrote to P. A bad type must leave it
    // alone, whereas running out of memory sets it to null, as PoolSizes checks.
    void *P = reinterpret_cast<void *>(0x12345678);
    EXPECT_EQ(Bs->AllocatePool(EFI_MEMORY_TYPE(C.Type), 16, &P), C.Expected) << C.Type;
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(P) % 8, 0u);
      EXPECT_EQ(Bs->FreePool(P), EFI_SUCCESS);
    } else {
      EXPECT_EQ(P, reinterpret_cast<void *>(0x12345678)) << "untouched";
    }
  }
  EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
}

TEST_F(BootTest, PoolSizes) {
  void *Zero = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &Zero), EFI_SUCCESS);
  EXPECT_NE(Zero, nullptr);
  // Sizes close to the 32-bit maximum would wrap if a header or rounding were added to them, while
  // 1 << 30 would not and has to be refused for its size alone.
  for (UINTN Huge : {0xFFFFFFFFu, 0xFFFFF000u, 1u << 30}) {
    void *P = reinterpret_cast<void *>(0x12345678);
    EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, Huge, &P), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(P, nullptr);
  }
  // The zero-byte block is still live but adds nothing to the total. A brings it to 60, and B
  // would make it 120, over the limit of 100.
  Fw.SetPoolLimit(100);
  void *A = nullptr, *B = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 60, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 60, &B), EFI_OUT_OF_RESOURCES) << "the limit covers live blocks";
  EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Zero), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BootTest, PoolAccounting) {
  void *A = nullptr, *B = nullptr;
  Bs->AllocatePool(EfiBootServicesData, 100, &A);
  Bs->AllocatePool(EfiBootServicesData, 50, &B);
  EXPECT_EQ(Fw.LivePoolBlocks(), 2u);
  EXPECT_EQ(Fw.LivePoolBytes(), 150u);
  Bs->FreePool(A);
  EXPECT_EQ(Fw.LivePoolBytes(), 50u);
  EXPECT_EQ(Fw.PeakPoolBytes(), 150u);
  // The peak falls to the bytes live at this moment, 50, and not to zero.
  Fw.ResetPeak();
  EXPECT_EQ(Fw.PeakPoolBytes(), 50u);
  Bs->FreePool(B);
  EXPECT_EQ(Fw.CallCount(Service::AllocatePool), 2u);
  EXPECT_EQ(Fw.CallCount(Service::FreePool), 2u);
}

TEST_F(BootTest, FreeingWhatIsNotALiveBlockAborts) {
  // The statement of a death test runs in a child process, so its allocation and the abort leave
  // the pool of this process unchanged.
  EXPECT_DEATH(
      {
        void *P = nullptr;
        Bs->AllocatePool(EfiBootServicesData, 8, &P);
        Bs->FreePool(P);
        Bs->FreePool(P);
      },
      "FreePool.*not a live pool block");
  EXPECT_DEATH(
      {
        char Stack[8];
        Bs->FreePool(Stack);
      },
      "not a live pool block");
}

TEST_F(BootTest, Crc32) {
  char Digits[] = "123456789";
  // The old value 7 must not seed the sum: the result depends on the data alone.
  UINT32 Crc = 7;
  EXPECT_EQ(Bs->CalculateCrc32(Digits, 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xCBF43926u);
  char Nul[1] = {0};
  EXPECT_EQ(Bs->CalculateCrc32(Nul, 1, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xD202EF8Du);
  Crc = 7;
  // A length of zero is refused before the output is written, so Crc keeps its 7.
  EXPECT_EQ(Bs->CalculateCrc32(Digits, 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Crc, 7u);
}

TEST_F(BootTest, CopyAndSetMem) {
  char Buffer[8] = "abcdefg";
  Bs->CopyMem(Buffer + 1, Buffer, 4);  // overlapping, as the firmware allows
  // The original "abcd" lands one place up. A plain forward byte copy would have read its own
  // output and given "aaaaafg".
  EXPECT_STREQ(Buffer, "aabcdfg");
  // The size comes before the value here, the reverse of memset.
  Bs->SetMem(Buffer, 3, 'z');
  EXPECT_STREQ(Buffer, "zzzcdfg");
  EXPECT_EQ(Fw.CallCount(Service::CopyMem), 1u);
  EXPECT_EQ(Fw.CallCount(Service::SetMem), 1u);
}

TEST_F(BootTest, ConsoleCapturesTheExactStream) {
  auto *Out = Fw.SystemTable()->ConOut;
  // The two characters outside ASCII take two and three bytes in UTF-8, so the capture and its
  // conversion can be checked apart.
  char16_t Line[] = u"caf\u00e9 \u20ac\r\n";
  char16_t More[] = u"two";
  EXPECT_EQ(Out->OutputString(Out, Line), EFI_SUCCESS);
  EXPECT_EQ(Out->OutputString(Out, More), EFI_SUCCESS);
  EXPECT_EQ(Fw.Console(), u"caf\u00e9 \u20ac\r\ntwo");
  EXPECT_EQ(Fw.ConsoleUtf8(), "caf\xC3\xA9 \xE2\x82\xAC\r\ntwo");
  Fw.ClearCaptures();
  EXPECT_EQ(Fw.Console(), u"");
}

TEST(FirmwareInstance, OnlyOneAtATime) {
  Firmware Fw;
  EXPECT_EQ(&Current(), &Fw);
  // Fw is still alive when the child process constructs the second one, which is what triggers the
  // abort.
  EXPECT_DEATH({ Firmware Second; }, "second hostfw::Firmware");
}

}  // namespace
