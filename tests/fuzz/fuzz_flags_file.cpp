// "installflags" through GetInstallMode, then its reset through SetInstallMode.
#include "firmware/Owners.h"
#include "install/InstallMode.h"
#include "storage/FileAccess.h"
#include "tests/fuzz/FuzzDevice.h"
#include "tests/fuzz/FuzzFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzDevice D;
  std::vector<uint8_t> Original = FuzzDevice::Bytes(Data, Size);
  fuzzfixtures::FlagsFile(D.Fw.View(D.ImagePart), D.Fw.View(D.OsPart), Original);
  D.Init();
  {
    FileOwner Dir;
    if (EFI_ERROR(OpenFsPath(D.ImagePart, OPEN_MODE_READ, EFI_FILE_DIRECTORY, Dir, u"%a", fuzzfixtures::kFlagsDir))) std::abort();
    UINT32 Mode = 0xA5A5A5A5;
    EFI_STATUS Status = GetInstallMode(Dir.Get(), &Mode);
    // The mode may only come from the file's own first four bytes.
    if (!EFI_ERROR(Status) && (Size < 4 || Mode != (UINT32)(Data[0] | Data[1] << 8 | Data[2] << 16 | (UINT32)Data[3] << 24))) std::abort();
    if (EFI_ERROR(SetInstallMode(Dir.Get(), INSTALL_MODE_AUTO))) std::abort();
  }
  // The reset replaces the first four bytes and keeps the tail.
  std::vector<uint8_t> After = *D.Fw.View(D.ImagePart).ReadFile(std::string(fuzzfixtures::kFlagsDir) + "/installflags");
  std::vector<uint8_t> Expected = Original;
  if (Expected.size() < 4) Expected.resize(4);
  for (int I = 0; I < 4; I++) Expected[I] = 0;
  if (After != Expected) std::abort();
  D.CheckNothingHeld();
  return 0;
}
