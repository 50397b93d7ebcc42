// The version file on the OS partition through CheckInstallNeeded; the first
// input byte picks the install mode in "installflags".
#include "install/InstallDecision.h"
#include "install/InstallMode.h"
#include "tests/fuzz/FuzzDevice.h"
#include "tests/support/PakFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  FuzzDevice D;
  pakfixture::HeaderFields Fields;
  pakfixture::WritePak(D.Fw.View(D.ImagePart), "p", Fields, Data[0] % 3);
  pakfixture::WriteList(D.Fw.View(D.ImagePart), 1, "p\n");
  D.Fw.View(D.OsPart).WriteFile("zelmark/" + Fields.PakName + ".ver", FuzzDevice::Bytes(Data + 1, Size - 1));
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
