// The version file on the OS partition through CheckInstallNeeded; the first
// input byte picks the install mode in "installflags".
#include "install/InstallDecision.h"
#include "install/InstallMode.h"
#include "tests/fuzz/FuzzDevice.h"
#include "tests/fuzz/FuzzFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  FuzzDevice D;
  fuzzfixtures::VersionFile(D.Fw.View(D.ImagePart), D.Fw.View(D.OsPart), FuzzDevice::Bytes(Data, Size));
  D.Init();
  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
  if (EFI_ERROR(LoadRepositoryPaks(D.ImagePart, &PAK_TYPE_GUID, &Count, &Paks))) std::abort();
  EFI_STATUS Status = CheckInstallNeeded(D.OsPart, Paks[0]);
  if (Status != EFI_SUCCESS && Status != EFI_NOT_STARTED) std::abort();
  FreePakList(Count, Paks);
  D.CheckNothingHeld();
  return 0;
}
