// The package list through LoadRepositoryPaks: the first 8 bytes are
// "current" when the input starts with 'C', else the input is list 1 (FuzzFixtures.h).
#include "repository/Pak.h"
#include "tests/fuzz/FuzzDevice.h"
#include "tests/fuzz/FuzzFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzDevice D;
  fuzzfixtures::PackageList(D.Fw.View(D.ImagePart), D.Fw.View(D.OsPart), FuzzDevice::Bytes(Data, Size));
  D.Init();
  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
  if (!EFI_ERROR(LoadRepositoryPaks(D.ImagePart, &PAK_TYPE_GUID, &Count, &Paks))) FreePakList(Count, Paks);
  D.CheckNothingHeld();
  return 0;
}
