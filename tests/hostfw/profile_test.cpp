// The firmware profiles: where edk2 and U-Boot answer differently, each case
// run on a fresh firmware of either family and compared with what that
// family was measured to answer (tests/conformance/expected*.txt).
#include <gtest/gtest.h>

#include <functional>

#include "firmware/EfiDriverLib.h"
#include "hostfw/FileCalls.h"

using namespace hostfw;
using namespace hostfw::calls;

namespace {

struct Device {
  explicit Device(Profile P) : Fw(P) {
    Vol = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
    VolumeView V = Fw.View(Vol);
    V.WriteFile("TEN.TXT", "0123456789");
    V.WriteFile("DIR1/FILE1.TXT", "File1 contents");
    V.WriteFile("ORDER/AAA.TXT", "a");
    V.WriteFile("ORDER/BBB.TXT", "b");
    Root = OpenRoot(Vol);
  }
  ~Device() {
    if (!PowerWasCut) Root->Close(Root);  // a cut forgets every handle
  }
  EFI_BOOT_SERVICES *Bs() { return Fw.SystemTable()->BootServices; }

  Firmware Fw;
  EFI_HANDLE Vol = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  bool PowerWasCut = false;
};

std::string Text(EFI_STATUS S) { return StatusText(S) != nullptr ? StatusText(S) : "?"; }
std::string Utf8(const std::u16string &S) { return std::string(S.begin(), S.end()); }

// Opens Name for reading: the status, and the name GetInfo reports, or what
// a failed open left in the handle.
std::string OpenAndName(Device &D, const std::u16string &Name) {
  EFI_FILE_PROTOCOL *H = reinterpret_cast<EFI_FILE_PROTOCOL *>(uintptr_t(0x5A5A5A50));
  EFI_STATUS S = Open(D.Root, Name, R, &H);
  if (S != EFI_SUCCESS) return Text(S) + (H == nullptr ? " null" : " untouched");
  std::string Reported = Utf8(GetFileInfo(H).Name);
  H->Close(H);
  return Text(S) + " " + Reported;
}

// Writes Data at Position of TEN.TXT: the status and the whole file after,
// zero bytes shown as '.'.
std::string WriteAt(Device &D, uint64_t Position, const std::string &Data) {
  EFI_FILE_PROTOCOL *H = nullptr;
  EXPECT_EQ(Open(D.Root, u"TEN.TXT", RW, &H), EFI_SUCCESS);
  H->SetPosition(H, Position);
  EFI_STATUS S = Write(H, Data);
  H->Close(H);
  std::vector<uint8_t> Bytes = *D.Fw.View(D.Vol).ReadFile("TEN.TXT");
  std::string Content;
  for (uint8_t B : Bytes) Content += B == 0 ? '.' : char(B);
  return Text(S) + " " + Content;
}

std::string FsLabel(Device &D) {
  std::vector<uint64_t> Buffer(128);
  UINTN Size = Buffer.size() * 8;
  EFI_STATUS S = D.Root->GetInfo(D.Root, &gEfiFileSystemInfoGuid, &Size, Buffer.data());
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buffer.data());
  return Text(S) + " \"" + Utf8(Info->VolumeLabel) + "\" block " + std::to_string(Info->BlockSize);
}

struct ProfileCase {
  const char *Name;
  std::function<std::string(Device &)> Observe;
  const char *Edk2;
  const char *Uboot;
};

const ProfileCase kCases[] = {
    {"name in other case", [](Device &D) { return OpenAndName(D, u"ten.txt"); }, "Success TEN.TXT", "Success ten.txt"},
    {"trailing dot", [](Device &D) { return OpenAndName(D, u"TEN.TXT."); }, "Success TEN.TXT", "Not Found null"},
    {"forward slash", [](Device &D) { return OpenAndName(D, u"DIR1/FILE1.TXT"); }, "Invalid Parameter untouched",
     "Success FILE1.TXT"},
    {"empty path", [](Device &D) { return OpenAndName(D, u""); }, "Invalid Parameter untouched", "Success "},
    {"missing file", [](Device &D) { return OpenAndName(D, u"NOSUCH.TXT"); }, "Not Found untouched", "Not Found null"},
    {"dotdot through a missing dir", [](Device &D) { return OpenAndName(D, u"NODIR\\..\\TEN.TXT"); },
     "Not Found untouched", "Success TEN.TXT"},
    {"overwrite the start", [](Device &D) { return WriteAt(D, 0, "new"); }, "Success new3456789", "Success new"},
    {"write past the end", [](Device &D) { return WriteAt(D, 12, "XY"); },
     "Success 0123456789..XY", "Device Error 0123456789"},
    {"delete through a read handle",
     [](Device &D) {
       EFI_FILE_PROTOCOL *H = nullptr;
       Open(D.Root, u"TEN.TXT", R, &H);
       EFI_STATUS S = H->Delete(H);
       return Text(S) + (D.Fw.View(D.Vol).Exists("TEN.TXT") ? " stays" : " gone");
     },
     "Warning Delete Failure stays", "Success gone"},
    {"freed directory slot",
     [](Device &D) {
       EFI_FILE_PROTOCOL *H = nullptr;
       Open(D.Root, u"ORDER\\AAA.TXT", RW, &H);
       H->Delete(H);
       Open(D.Root, u"ORDER\\CCC.TXT", CRW, &H);
       H->Close(H);
       std::string Names;
       for (const std::string &N : D.Fw.View(D.Vol).List("ORDER")) Names += N + ",";
       return Names;
     },
     "BBB.TXT,CCC.TXT,", "CCC.TXT,BBB.TXT,"},
    {"file-system info", FsLabel, "Success \"CEKERNEL\" block 2048", "Success \"\" block 512"},
    {"written data after a power cut",
     [](Device &D) {
       EFI_FILE_PROTOCOL *H = nullptr;
       Open(D.Root, u"TEN.TXT", RW, &H);
       Write(H, "ABCDEFGHIJ");
       D.Fw.PowerCut();
       D.PowerWasCut = true;
       return *D.Fw.View(D.Vol).ReadFile("TEN.TXT") == Bytes("ABCDEFGHIJ") ? std::string("kept") : std::string("lost");
     },
     "lost", "kept"},
    {"allocate 0 bytes",
     [](Device &D) {
       VOID *P = reinterpret_cast<VOID *>(uintptr_t(0x12345678));
       EFI_STATUS S = D.Bs()->AllocatePool(EfiBootServicesData, 0, &P);
       std::string Out = Text(S) + (P == nullptr ? " null" : " block");
       if (P != nullptr) D.Bs()->FreePool(P);
       return Out;
     },
     "Success block", "Success null"},
    {"status-code protocol",
     [](Device &D) {
       VOID *P = nullptr;
       return Text(D.Bs()->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &P));
     },
     "Success", "Not Found"},
    {"vendor", [](Device &D) { return Utf8(D.Fw.SystemTable()->FirmwareVendor); }, "EDK II", "Das U-Boot"},
};

class ProfileTest : public ::testing::TestWithParam<Profile> {};

TEST_P(ProfileTest, AnswersAsItsFirmwareWasMeasured) {
  for (const ProfileCase &C : kCases) {
    Device D(GetParam());
    std::string Want = GetParam() == Profile::Uboot ? C.Uboot : C.Edk2;
    EXPECT_EQ(C.Observe(D), Want) << C.Name << " on " << ProfileName(GetParam());
    EXPECT_EQ(D.Fw.LivePoolBlocks(), 0u) << C.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, ProfileTest, ::testing::Values(Profile::Edk2, Profile::Uboot),
                         [](const auto &Info) { return std::string(ProfileName(Info.param)); });

// U-Boot on ARM32 grants a request within its block header of 4 GiB (the
// size wraps); the host must survive a product that trusts the buffer, and
// the accounts must show the firmware's wrapped size. With 64-bit UINTN (as
// on AArch64, where it was measured) the same size is refused as too large.
TEST(UbootPoolTest, HugeAllocationIsUsableAndFreed) {
  Device D(Profile::Uboot);
  VOID *P = nullptr;
  if (sizeof(UINTN) == 8) {
    P = reinterpret_cast<VOID *>(uintptr_t(0x12345678));
    EXPECT_EQ(D.Bs()->AllocatePool(EfiBootServicesData, 0xFFFFFFFFu, &P), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(P, reinterpret_cast<VOID *>(uintptr_t(0x12345678)));
    return;
  }
  ASSERT_EQ(D.Bs()->AllocatePool(EfiBootServicesData, 0xFFFFFFFFu, &P), EFI_SUCCESS);
  ASSERT_NE(P, nullptr);
  static_cast<uint8_t *>(P)[0] = 1;
  static_cast<uint8_t *>(P)[0xFFFFFFFEu] = 2;
  EXPECT_LT(D.Fw.LivePoolBytes(), 4096u);
  EXPECT_EQ(D.Bs()->FreePool(P), EFI_SUCCESS);
  EXPECT_EQ(D.Fw.LivePoolBlocks(), 0u);
  // Below the wrap the machine's memory decides, and a refusal leaves the buffer alone.
  P = reinterpret_cast<VOID *>(uintptr_t(0x12345678));
  EXPECT_EQ(D.Bs()->AllocatePool(EfiBootServicesData, 0xFFFFFFBFu, &P), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(P, reinterpret_cast<VOID *>(uintptr_t(0x12345678)));
}

}  // namespace
